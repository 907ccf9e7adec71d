// A caller on a socket: the program speaks telnet itself, the type the caller tells
// chooses the family, and nothing the caller sends stops it or grows it.
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "tests/door_harness.h"
#include "tests/harness/picture.h"
#include "tests/harness/scratch_folder.h"
#include "tests/strace_probe.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

TEST(SocketCaller, NegotiatesThenDrawsForTheTypeItTold) {
  SocketDoor door;
  Caller caller;
  caller.speakTelnet();
  caller.delayAnswers(40ms);  // the marks come back as over a line across the country
  ASSERT_TRUE(caller.connect(door.port()));
  ASSERT_TRUE(caller.readReceivedUntil([](const std::string& got) { return got.size() >= kOpening.size(); }));
  EXPECT_EQ(caller.received(), kOpening) << "the program's opening";
  caller.send(kAgreement);
  const std::string asked = kSendType + kTimingMark;
  ASSERT_TRUE(
      caller.readReceivedUntil([&](const std::string& got) { return got.size() >= kOpening.size() + asked.size(); }));
  EXPECT_EQ(caller.received().substr(kOpening.size()), asked)
      << "agreement needs no answer; the type is asked, and a first mark times the line";
  caller.send(typeIs("XTERM-256COLOR"));
  ASSERT_TRUE(caller.readUntil(showsWholePicture)) << "no picture";
  EXPECT_TRUE(sentAsUtf8(caller.received())) << "an xterm caller in a UTF-8 locale";
  EXPECT_TRUE(showsLogoColours(caller.screen()));
  const std::size_t beforeEscape = caller.received().size();
  ASSERT_NO_FATAL_FAILURE(expectEscapeEndsTheCall(caller));
  // Each shade of the fade reaches the caller as it is drawn, a tenth of a second
  // apart: not together at the end (loosely, for a loaded machine).
  std::vector<SteadyClock::time_point> shades;
  for (std::size_t at = caller.received().find(CreditLine, beforeEscape); at != std::string::npos;
       at = caller.received().find(CreditLine, at + 1))
    shades.push_back(caller.arrivalOf(at));
  ASSERT_EQ(shades.size(), 3u) << "the credit fades in three shades";
  for (std::size_t shade = 1; shade < shades.size(); ++shade) {
    const auto gap = shades[shade] - shades[shade - 1];
    EXPECT_GT(gap, 40ms) << "shade " << shade;
    EXPECT_LT(gap, 1s) << "shade " << shade << " came "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()
                       << " ms after the one before";
  }
  const auto status = door.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(door.errors(), "");
}

struct TypeCase {
  const char* name;
  std::string answer;  // what the caller sends after agreeing
  bool utf8;
};

void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.name; }

class SocketCallerTypes : public ::testing::TestWithParam<TypeCase> {};

// The type names the description; one that names nothing installed, or none, gets
// ansi, and nothing the caller sends is a path.
TEST_P(SocketCallerTypes, ChooseTheFamily) {
  SocketDoor door;
  Caller caller;
  caller.speakTelnet();
  ASSERT_TRUE(caller.connect(door.port()));
  caller.send(kAgreement + GetParam().answer);
  if (!GetParam().utf8) caller.readAsCodePage437();
  ASSERT_TRUE(caller.readUntil(showsWholePicture)) << "no picture";
  EXPECT_EQ(sentAsUtf8(caller.received()), GetParam().utf8);
  EXPECT_EQ(sentAsCodePage437(caller.received()), !GetParam().utf8);
  caller.send("\x1b");
  EXPECT_TRUE(caller.readUntil(showsCredit, kPromptly));
}

INSTANTIATE_TEST_SUITE_P(Types, SocketCallerTypes,
                         ::testing::Values(TypeCase{"Xterm", typeIs("xterm-256color"), true},
                                           TypeCase{"Ansi", typeIs("ANSI"), false},
                                           TypeCase{"Unknown", typeIs("no-such-terminal-here"), false},
                                           TypeCase{"Path", typeIs("../../../usr/share/terminfo/x/xterm"), false},
                                           TypeCase{"Huge", typeIs(std::string(10000, 'x')), false},
                                           TypeCase{"ControlBytes", typeIs("xterm\n\x01"), false},
                                           TypeCase{"Refused", "\xFF\xFC\x18", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A caller's description is read once: the type it told is looked up and read in
// one open of its file. Seen under strace, which notes every open of the run.
class CallerDescriptionReads : public testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = straceUnavailable()) GTEST_SKIP() << *why;
  }
  // The program under strace, its opens of files noted.
  std::vector<std::string> doorCommand() const { return underStrace(trace_, {"-e", "trace=%file"}, {programPath()}); }
  // How many times the run opened the description file `name`: the opens that gave
  // a descriptor, not the look-ups that found nothing.
  int opensOf(const std::string& name) const {
    const std::regex opened("open(at)?\\(.*\"[^\"]*/" + name + "\", .*\\) = [0-9]+$");
    int opens = 0;
    for (const std::string& line : traceLines(trace_)) opens += std::regex_search(line, opened) ? 1 : 0;
    return opens;
  }
  bool traced() const { return !traceLines(trace_).empty(); }

  ScratchFolder scratch_;
  std::string trace_ = scratch_.file("trace");
};

TEST_F(CallerDescriptionReads, ATypeToldInTimeIsReadOnce) {
  {
    SocketDoor door(doorCommand());
    Caller caller;
    ASSERT_TRUE(caller.callTelling(door.port(), "XTERM-256COLOR"));
    ASSERT_TRUE(caller.readUntil(showsWholePicture)) << "no picture";
    EXPECT_TRUE(sentAsUtf8(caller.received())) << "not drawn for the type it told";
    ASSERT_NO_FATAL_FAILURE(expectEscapeEndsTheCall(caller));
    ASSERT_TRUE(door.waitForExit(kPromptly).has_value()) << "the program did not end";
  }
  if (!traced()) GTEST_SKIP() << "strace could not trace here";
  EXPECT_EQ(opensOf("xterm-256color"), 1);
  EXPECT_EQ(opensOf("ansi"), 0) << "the default's description, for a caller that told its type";
}

// A type that comes after the title was drawn in the default (a client that said
// nothing until then): the default's description was read once, and the type's is
// read once more.
TEST_F(CallerDescriptionReads, ALateTypeIsReadOnceMore) {
  {
    SocketDoor door(doorCommand());
    Caller caller;
    caller.speakTelnet();
    caller.readAsCodePage437();  // the default is ansi
    ASSERT_TRUE(caller.connect(door.port()));
    ASSERT_TRUE(caller.readUntil(showsWholePicture)) << "no title in the default";
    ASSERT_NO_FATAL_FAILURE(answerAsAClientDoes(caller, "XTERM-256COLOR", kPromptly));
    ASSERT_TRUE(caller.readReceivedUntil([](const std::string& received) {
      return drawnWholeSinceItsClear(shownPart(received));
    })) << "not drawn again for the type it told";
    ASSERT_NO_FATAL_FAILURE(expectEscapeEndsTheCall(caller));
    ASSERT_TRUE(door.waitForExit(kPromptly).has_value()) << "the program did not end";
  }
  if (!traced()) GTEST_SKIP() << "strace could not trace here";
  EXPECT_EQ(opensOf("ansi"), 1);
  EXPECT_EQ(opensOf("xterm-256color"), 1);
}

// A raw client that speaks no telnet: half a second for an answer, then the picture.
TEST(SocketCaller, ARawClientGetsThePictureAndEscapeWorks) {
  SocketDoor door;
  Caller caller;
  caller.readAsCodePage437();
  const auto connected = SteadyClock::now();
  ASSERT_TRUE(caller.connect(door.port()));
  ASSERT_TRUE(caller.readReceivedUntil([](const std::string& got) { return got.size() > kOpening.size(); }));
  const auto waited = SteadyClock::now() - connected;
  EXPECT_GE(waited, 400ms) << "the title did not wait for an answer";
  EXPECT_LT(waited, kPromptly) << "the title waited too long";
  ASSERT_TRUE(caller.readUntil(showsWholePicture));
  EXPECT_TRUE(showsLogoColours(caller.screen()));
  EXPECT_TRUE(sentAsCodePage437(caller.received()));
  expectEscapeEndsTheCall(caller);
}

// A caller's screen is the caller's own: continues sent to the program (a sysop's
// kill -CONT, a signal to a group it shares) change nothing there, so they repaint
// nothing: what the caller gets stays a marquee's frames. Only a stop, which gives
// the terminal back, is followed by a whole picture.
TEST(SocketCaller, ContinuesFromOutsideRepaintNothing) {
  SocketDoor door;
  Caller caller;
  ASSERT_TRUE(caller.callTelling(door.port(), "XTERM-256COLOR"));
  ASSERT_TRUE(caller.readUntil(showsWholePicture)) << "no picture";
  caller.readFor(300ms);
  const std::size_t before = caller.received().size();
  const auto started = SteadyClock::now();
  constexpr int kContinues = 20;
  for (int sent = 0; sent < kContinues; ++sent) {
    kill(door.pid(), SIGCONT);
    caller.readFor(50ms);
  }
  const std::size_t during = caller.received().size() - before;
  // The marquee sends well under a kilobyte a second, however slowly the machine let
  // the loop go; a whole title is over a kilobyte, and twenty of them are tens.
  const auto seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  EXPECT_LT(static_cast<double>(during), 1000.0 + 1000.0 * seconds)
      << "bytes sent in " << seconds << " s while " << kContinues << " continues came";
  // A stop gives the caller's terminal back (the cursor shown, the colours reset):
  // what comes after it draws the picture again whole.
  const std::size_t beforeStop = caller.received().size();
  kill(door.pid(), SIGTSTP);
  kill(door.pid(), SIGCONT);
  EXPECT_TRUE(caller.readReceivedUntil([&](const std::string& got) { return got.size() > beforeStop + 1500; }))
      << "no repaint after a stop";
  expectEscapeEndsTheCall(caller);
}

// An Escape that comes while the program waits for the answers is a key like any.
TEST(SocketCaller, AnEscapeBeforeTheTitleEndsIt) {
  SocketDoor door;
  Caller caller;
  caller.readAsCodePage437();
  ASSERT_TRUE(caller.connect(door.port()));
  expectEscapeEndsTheCall(caller);
}

TEST(SocketCaller, HangingUpEndsTheProgramAtOnceAndQuietly) {
  SocketDoor door;
  Caller caller;
  ASSERT_TRUE(caller.callAsAnsi(door.port()));
  ASSERT_TRUE(caller.readUntil(marqueeMoving));
  caller.hangUp();
  const auto status = door.waitForExit(kPromptly);
  ASSERT_TRUE(status.has_value()) << "still running " << kPromptly.count() << " s after the hang-up";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(door.errors(), "") << "a hang-up is no failure to report";
}

long residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// Garbage, windows of no size and of every size, a megabyte of subnegotiation and
// options offered and withdrawn a thousand times: the marquee goes on, memory does
// not grow with it, and Escape still ends it.
TEST(SocketCaller, BadInputNeitherStopsNorGrowsIt) {
  SocketDoor door;
  Caller caller;
  ASSERT_TRUE(caller.callAsAnsi(door.port()));
  ASSERT_TRUE(caller.readUntil(showsWholePicture));
  const long before = residentKib(door.pid());
  std::string garbage;
  for (int at = 0; at < 100000; ++at)
    garbage += static_cast<char>((at * 7919 + 13) % 256 == 27 ? 'x' : (at * 7919 + 13) % 256);
  garbage += "\xFF\xF0";  // ends a subnegotiation the garbage may have begun
  caller.send(garbage);
  caller.send(std::string("\xFF\xFA\x1F\x00\x00\x00\x00\xFF\xF0", 9));
  caller.send(std::string("\xFF\xFA\x1F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF0", 13));
  std::string flapping;
  for (int round = 0; round < 1000; ++round) flapping += "\xFF\xFB\x1F\xFF\xFC\x1F\xFF\xFD\x05\xFF\xFE\x05";
  caller.send(flapping);
  caller.send(std::string("\xFF\xFA\x18\x00", 4));
  for (int chunk = 0; chunk < 16; ++chunk) caller.send(std::string(1 << 16, 'y'));
  caller.send("\xFF\xF0");
  // Once the program got through all of it, a small window clips the picture, and
  // the full window brings it back whole, the marquee moving.
  caller.send("\xFF\xFB\x1F");  // the flapping ended with the window withdrawn
  caller.send(std::string("\xFF\xFA\x1F\x00\x28\x00\x0A\xFF\xF0", 9));
  ASSERT_TRUE(caller.readUntil([](const VtermScreen& screen) { return !showsLogo(screen); }, 20s))
      << "the window change after the flood was not heard";
  caller.send(std::string("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 9));
  ASSERT_TRUE(caller.readUntil(showsWholePicture, 5s));
  const long after = residentKib(door.pid());
  EXPECT_LT(after - before, 2048) << "resident memory grew from " << before << " to " << after << " KiB";
  // The flood filled the type-ahead, and a key typed while 15 wait is lost, as on the
  // PC: Escape comes once the marquee has taken them, one a frame.
  caller.readFor(2s);
  caller.send("\x1b");
  EXPECT_TRUE(caller.readUntil(showsCredit, kPromptly)) << "Escape after the flood";
}

}  // namespace
