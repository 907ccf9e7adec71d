/*
 * Plays both ends of a call over a loopback socket: the caller, and the process that answers it.
 * What the caller reads goes through take, which keeps the raw bytes and feeds the screen, with
 * telnet commands removed if the caller speaks telnet. Its waits are polling loops that end on a
 * condition, a closed connection or a time limit. Answers to marks are sent from within this
 * reading, so a caller that stops reading also stops answering. The door's process accepts one
 * connection and runs the command on it, with its error output in a pipe. The functions at the end
 * judge the bytes or the screen a caller got.
 */
#include "tests/door_harness.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/logo.h"
#include "tests/harness/picture.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLookMilliseconds = 10;        // how long one look for the door's bytes waits
constexpr auto kSlowLineStep = 5ms;          // how often a slow line's reader takes its share
constexpr std::size_t kReadBytes = 4096;     // what one read takes at the most
constexpr std::size_t kSlowReadBytes = 256;  // the same on a slow line
// The logo contains U+00B2, and its bytes in the two character sets tell which one the door sent.
const std::string kSuperscriptTwoUtf8 = "\xC2\xB2";
constexpr char kSuperscriptTwoCp437 = '\xFD';

}  // namespace

// The bytes are IAC SB TERMINAL-TYPE IS, the name, then IAC SE. The length 4 is needed because the
// prefix ends in a zero byte, where a plain C string would stop. "ansi" gives 4 + 4 + 2 = 10
// bytes.
std::string typeIs(const std::string& type) { return std::string("\xFF\xFA\x18\x00", 4) + type + "\xFF\xF0"; }

// ---- a caller ----

Caller::~Caller() {
  // A negative descriptor means there is no connection. hangUp sets it so that the same number is
  // not closed twice.
  if (client_ >= 0) close(client_);
}

bool Caller::connect(int port) {
  client_ = connectToLoopback(port);
  return client_ >= 0;
}

// Sends the agreement and the type at once, without waiting to be asked; answerAsAClientDoes takes
// the turns in order instead.
bool Caller::callTelling(int port, const std::string& type) {
  speakTelnet();
  if (!connect(port)) return false;
  send(kAgreement + typeIs(type));
  return true;
}

// The character set is chosen before connecting, so that the first byte is already read with it.
bool Caller::callAsAnsi(int port) {
  readAsCodePage437();
  return callTelling(port, "ansi");
}

bool Caller::readUntil(const std::function<bool(const VtermScreen&)>& done, std::chrono::milliseconds limit) {
  return readReceivedUntil([&](const std::string&) { return done(screen_); }, limit);
}

// The condition is tested before anything else, so one that already holds succeeds even on a
// closed connection. After a close it is tested once more, which is what waitForClose relies on.
bool Caller::readReceivedUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  while (!done(received_)) {
    sendDueAnswers();
    if (closed_ || SteadyClock::now() >= deadline) return false;
    pollfd ready{client_, POLLIN, 0};
    // A timeout or an interrupted poll just leads to another look, so delayed answers still go out
    // while the door is silent.
    if (poll(&ready, 1, kLookMilliseconds) <= 0) continue;
    char buffer[kReadBytes];
    const ssize_t length = ::read(client_, buffer, sizeof buffer);
    if (length <= 0) {
      closed_ = true;
      continue;
    }
    const auto when = SteadyClock::now();
    take({buffer, static_cast<std::size_t>(length)});
    // Each entry holds the count of raw bytes after a read and the time of that read.
    arrivals_.push_back({received_.size(), when});
  }
  return true;
}

// With reads ending at 100 and 150, offset 99 belongs to the first and offset 100 to the second.
// An offset beyond the recorded reads gives the clock's epoch. readSlowly records no arrivals.
SteadyClock::time_point Caller::arrivalOf(std::size_t offset) const {
  for (const auto& [end, when] : arrivals_)
    if (offset < end) return when;
  return {};
}

// Reads no faster than the given rate on average. mostWaiting is only ever raised, so the caller
// must set its starting value.
bool Caller::readSlowly(const std::function<bool(const VtermScreen&)>& done, double bytesPerSecond,
                        std::chrono::milliseconds limit, int& mostWaiting) {
  const auto start = SteadyClock::now();
  double taken = 0;
  while (!done(screen_)) {
    const auto now = SteadyClock::now();
    if (closed_ || now - start >= limit) return false;
    int waiting = 0;
    if (ioctl(client_, FIONREAD, &waiting) == 0) mostWaiting = std::max(mostWaiting, waiting);
    // At 1000 bytes a second, after 50 ms with 40 bytes taken, 10 more may be read. Allowance not
    // used while the line was quiet is kept.
    const double allowed = bytesPerSecond * std::chrono::duration<double>(now - start).count() - taken;
    // Reading only when bytes are waiting keeps read from blocking.
    if (allowed >= 1 && waiting > 0) {
      char buffer[kSlowReadBytes];
      const auto want = static_cast<std::size_t>(std::min<double>(allowed, sizeof buffer));
      const ssize_t length = ::read(client_, buffer, std::min(want, static_cast<std::size_t>(waiting)));
      if (length <= 0) {
        closed_ = true;
        continue;
      }
      taken += static_cast<double>(length);
      take({buffer, static_cast<std::size_t>(length)});
    }
    std::this_thread::sleep_for(kSlowLineStep);
  }
  return true;
}

bool Caller::waitForClose(std::chrono::milliseconds limit) {
  readUntil([this](const VtermScreen&) { return closed_; }, limit);
  return closed_;
}

void Caller::send(std::string_view bytes) {
  // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and could end the
  // whole test program; this way it is a failed assertion.
  ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

void Caller::hangUp() {
  close(client_);
  client_ = -1;
}

void Caller::readAsCodePage437() {
  screen_.setCodePage437(true);
  screen_.setBoldIsBright(true);
}

void Caller::take(std::string_view bytes) {
  received_.append(bytes);
  screen_.feed(speaksTelnet_ ? withoutTelnet(bytes) : std::string(bytes));
}

std::string Caller::withoutTelnet(std::string_view bytes) {
  std::string shown;
  std::string answers;
  telnet_.feed(bytes, shown, answers);
  // The parser answers nothing but marks, each in the same three bytes.
  if (marksToAnswer_ >= 0) {
    // A negative marksToAnswer_ sets no limit. With 2 left and three marks read, 6 of the 9 answer
    // bytes are kept, the count drops to 0 and later marks get no answer.
    const std::size_t kept = std::min(answers.size(), static_cast<std::size_t>(marksToAnswer_) * kMarkReached.size());
    marksToAnswer_ -= static_cast<int>(kept / kMarkReached.size());
    answers.resize(kept);
  }
  // The delay is a due time in a queue rather than a sleep, so reading goes on meanwhile, as on a
  // line with a long round trip.
  if (!answers.empty()) answers_.push_back({SteadyClock::now() + answerDelay_, answers});
  sendDueAnswers();
  return shown;
}

void Caller::sendDueAnswers() {
  while (!answers_.empty() && answers_.front().first <= SteadyClock::now() && !closed_) {
    send(answers_.front().second);
    answers_.pop_front();
  }
}

// The limit applies to each of the two waits, so the call may take twice as long.
void expectEscapeEndsTheCall(Caller& caller, std::chrono::milliseconds limit) {
  caller.send("\x1b");
  ASSERT_TRUE(caller.readUntil(showsCredit, limit)) << "Escape did not bring the credit";
  EXPECT_TRUE(caller.waitForClose(limit)) << "the connection stayed open after the end";
}

void answerAsAClientDoes(Caller& caller, const std::string& type, std::chrono::milliseconds limit) {
  ASSERT_TRUE(caller.readReceivedUntil([](const std::string& got) { return got.starts_with(kOpening); }, limit));
  caller.send(kAgreement);
  ASSERT_TRUE(
      caller.readReceivedUntil([](const std::string& got) { return got.find(kSendType) != std::string::npos; }, limit));
  caller.send(typeIs(type));
}

// ---- the door ----

SocketDoor::SocketDoor(std::vector<std::string> command) {
  // Listening starts before the fork, so port_ is known at once and a caller can connect before
  // the child reaches accept.
  const int listener = listenOnLoopback(4, port_);
  if (listener < 0) throw std::runtime_error("cannot listen on loopback");
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Taken before the fork, because in the child getpid would give the child's own number.
  const pid_t test = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    becomeTestChild(test);
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) _exit(126);
    // Copies made by dup2 do not carry the close-on-exec flag, so these three stay open in the
    // command while the pipe's own ends close.
    dup2(connection, STDIN_FILENO);
    dup2(connection, STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    // An ignored signal stays ignored across exec, so the default is restored for the command.
    signal(SIGPIPE, SIG_DFL);
    execWith(command, {"LANG=C.UTF-8"});
  }
  group_.own(pid_);
  close(listener);
  // With the parent's writing end closed, the pipe can report its end once the child's side is
  // gone.
  close(errors[1]);
  errors_ = errors[0];
}

SocketDoor::~SocketDoor() { close(errors_); }

// A process can be reaped only once, so its status is kept. After a timeout nothing is kept and a
// later call waits again.
std::optional<int> SocketDoor::waitForExit(std::chrono::milliseconds limit) {
  if (!status_) status_ = waitForLeader(pid_, group_, limit);
  return status_;
}

// Takes what is in the pipe now without waiting, and removes it: a second call returns only newer
// text.
std::string SocketDoor::errors() const {
  std::string text;
  char buffer[512];
  pollfd ready{errors_, POLLIN, 0};
  while (poll(&ready, 1, 0) > 0) {
    const ssize_t length = ::read(errors_, buffer, sizeof buffer);
    if (length <= 0) break;
    text.append(buffer, static_cast<std::size_t>(length));
  }
  return text;
}

// ---- what a caller got ----

bool showsWholePicture(const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }

bool sentAsUtf8(const std::string& received) { return received.find(kSuperscriptTwoUtf8) != std::string::npos; }

bool sentAsCodePage437(const std::string& received) {
  return received.find(kSuperscriptTwoCp437) != std::string::npos && !sentAsUtf8(received);
}

std::string shownPart(const std::string& received) {
  TelnetCallerParser parser;
  std::string shown;
  std::string answers;
  parser.feed(received, shown, answers);
  return shown;
}

// Divides the glyphs found by the number in one logo, rounding down: with 40 to a logo, 85 found
// make 2. The glyph must be given in the bytes of the call's character set.
int logosIn(const std::string& shown, const std::string& glyph) {
  std::size_t perLogo = 0;
  for (std::size_t row = 0; row < LogoTable.size(); ++row) {
    const std::u32string text = logoRowText(row);
    perLogo += static_cast<std::size_t>(std::count(text.begin(), text.end(), U'\u00B2'));
  }
  std::size_t count = 0;
  for (std::size_t at = shown.find(glyph); at != std::string::npos; at = shown.find(glyph, at + 1)) ++count;
  return perLogo == 0 ? 0 : static_cast<int>(count / perLogo);
}

// Skips the clientsRows rows below the credit, and on the credit's row checks only the cells after
// its text. The credit itself is not checked here. A glyph of 0 is an empty cell and counts as
// blank.
bool onlyTheCredit(const VtermScreen& screen, int clientsRows) {
  for (int row = 1; row <= kScreenRows; ++row) {
    if (row > kCreditRow && row <= kCreditRow + clientsRows) continue;
    const int first = row == kCreditRow ? kCreditColumn + static_cast<int>(CreditLine.size()) : 1;
    for (const char32_t glyph : screen.rowText(row, first, kScreenColumns))
      if (glyph != U' ' && glyph != 0) return false;
  }
  return true;
}

// Replays only what follows the last clear on a new screen, so a part drawn before it and not
// repeated is missing and the check fails.
bool drawnWholeSinceItsClear(std::string_view shown) {
  const std::size_t clear = shown.rfind("\x1b[H\x1b[2J");
  if (clear == std::string::npos) return false;
  VtermScreen screen(kScreenRows, kScreenColumns);
  screen.feed(shown.substr(clear));
  return showsWholePicture(screen) && showsLogoColours(screen);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readWhole(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
