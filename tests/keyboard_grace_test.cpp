// The grace after an Escape, across a time the program could not listen (stopped,
// a debugger, a frozen cgroup): the keyboard in process, on a pipe, with the moments
// of a fake clock, so that each case happens exactly as written whatever the load.
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "console/keys/keyboard.h"
#include "tests/fake_clock.h"
#include "tests/printers.h"

namespace {

constexpr double kGrace = kEscapeGraceMilliseconds;
constexpr double kStoppedUntil = 100;  // the program is continued here, well after the grace
constexpr double kSettledAt = 1000;

std::int64_t nanoseconds(double milliseconds) { return static_cast<std::int64_t>(milliseconds * 1'000'000); }
KeyCode ch(int code) { return characterKey(static_cast<std::uint8_t>(code)); }
KeyCode ext(int scan) { return extendedKey(static_cast<std::uint8_t>(scan)); }

// What follows the Escape, and the key the two make when they count as typed together.
struct Follower {
  const char* name;
  std::string rest;
  KeyCode together;
};

const Follower kFollowers[] = {
    {"Arrow", "[A", ext(72)}, {"FunctionKey", "OP", ext(59)}, {"FunctionKeyOfFourBytes", "[15~", ext(63)},
    {"Letter", "x", ext(45)},  // Alt+X
    {"Nothing", "", ch(27)},   // a lone Escape
};

void PrintTo(const Follower& follower, std::ostream* out) { *out << follower.name; }

// One look of the keyboard: at `at` ms, once what came meanwhile is waiting.
struct Look {
  double at;
  bool restCameBefore;  // the rest of the key came before this look
};

// When the rest came and when the program looked. The Escape is read at 0.
struct Moment {
  const char* name;
  std::vector<Look> looks;
  bool together;  // whether the rest joins the Escape; if not, it stays for the shell
};

void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.name; }

const Moment kMoments[] = {
    // Listening: a look that finds nothing within the grace settles nothing.
    {"ListeningTheRestCameWithinTheGrace", {{0, false}, {10, false}, {kGrace, true}}, true},
    {"ListeningTheRestCameAfterTheGrace", {{0, false}, {10, false}, {kGrace + 1, false}, {kGrace + 5, true}}, false},
    // Stopped just after the Escape was read: what came meanwhile, within the grace
    // or after it (nothing tells them apart), waits for the next look, however late,
    // and counts as typed together.
    {"StoppedTheRestCameMeanwhile", {{0, false}, {kStoppedUntil, true}}, true},
    {"StoppedAfterALookWithinTheGrace", {{0, false}, {10, false}, {kStoppedUntil, true}}, true},
    // Continued after the grace with nothing waiting: the Escape is alone.
    {"StoppedTheRestCameAfterTheContinue", {{0, false}, {kStoppedUntil, false}, {kStoppedUntil + 10, true}}, false},
};

class Pipe {
 public:
  Pipe() {
    if (pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    close(ends_[0]);
    close(ends_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int reader() const { return ends_[0]; }
  void write(const std::string& bytes) const {
    if (!bytes.empty() && ::write(ends_[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("write failed");
  }
  // What nobody read: left for whatever reads the terminal next.
  std::string unread() const {
    std::string left;
    char buffer[256];
    for (ssize_t length; (length = ::read(ends_[0], buffer, sizeof buffer)) > 0;)
      left.append(buffer, static_cast<std::size_t>(length));
    return left;
  }

 private:
  int ends_[2] = {-1, -1};
};

[[noreturn]] void failed(int error) { throw std::runtime_error("the keyboard failed: errno " + std::to_string(error)); }

class StopInTheGrace : public testing::TestWithParam<std::tuple<Follower, Moment>> {};

TEST_P(StopInTheGrace, GivesTheKeyThePcWouldHaveGiven) {
  const auto& [follower, moment] = GetParam();
  Pipe terminal;
  FakeClock clock;
  Keyboard keyboard(terminal.reader(), InputCharset::kUtf8, failed, nullptr, &clock);
  terminal.write("\x1b");
  bool restSent = false;
  for (const Look& look : moment.looks) {
    clock.advance(nanoseconds(look.at) - clock.steadyNanoseconds());
    if (look.restCameBefore && !restSent) {
      terminal.write(follower.rest);
      restSent = true;
    }
    keyboard.wait(0);  // a look that does not sleep, as the marquee's pause makes
  }
  clock.advance(nanoseconds(kSettledAt) - clock.steadyNanoseconds());
  std::vector<KeyCode> keys;
  for (KeyCode key = keyboard.poll(); key != kNoKey; key = keyboard.poll()) keys.push_back(key);
  const bool together = moment.together || follower.rest.empty();
  EXPECT_EQ(keys, std::vector<KeyCode>{together ? follower.together : ch(27)});
  EXPECT_EQ(terminal.unread(), together ? "" : follower.rest) << "what is left for the shell";
}

INSTANTIATE_TEST_SUITE_P(Keyboard, StopInTheGrace,
                         testing::Combine(testing::ValuesIn(kFollowers), testing::ValuesIn(kMoments)),
                         [](const testing::TestParamInfo<std::tuple<Follower, Moment>>& test) {
                           return std::string(std::get<0>(test.param).name) + std::get<1>(test.param).name;
                         });

// A poll right after a look that found nothing may take that look for its own; a key
// typed after it is still seen, at that poll if something was drawn in between and
// at the next one at the latest, and a key in progress is finished as any poll
// finishes it.
struct AfterALook {
  const char* name;
  const char* script;  // w: a wait that looks, d: a drawing, p: a poll; any other byte is typed
  std::vector<KeyCode> keys;
};

const AfterALook kAfterALook[] = {
    {"AKeyTypedAfterADrawingIsSeenAtOnce", "wdap", {ch('a')}},
    {"AKeyTypedAfterTheLookIsSeenByTheNextPoll", "wapp", {ch('a')}},
    {"AKeyInProgressIsFinished", "\x1bw[Ap", {ext(72)}},
};

TEST(Keyboard, APollAfterALookSeesEveryKeyTypedSince) {
  for (const AfterALook& test : kAfterALook) {
    SCOPED_TRACE(test.name);
    Pipe terminal;
    FakeClock clock;
    Keyboard keyboard(terminal.reader(), InputCharset::kUtf8, failed, nullptr, &clock);
    std::vector<KeyCode> keys;
    for (const char* step = test.script; *step; ++step) {
      if (*step == 'w')
        keyboard.wait(0);
      else if (*step == 'd')
        keyboard.lookAgain();
      else if (*step == 'p')
        keys.push_back(keyboard.pollAfterLook());
      else
        terminal.write(std::string(1, *step));
    }
    std::erase(keys, kNoKey);
    EXPECT_EQ(keys, test.keys);
  }
}

}  // namespace
