// A caller's ways out and waits on a socket door: the end in a type that came late,
// a window dragged across many sizes, and the credit's fade for a caller far away.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "console/text_screen.h"
#include "tests/harness/child_processes.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/telnet_caller.h"
#include "tests/harness/vterm_screen.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string kOpening("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x18\xFF\xFD\x1F", 18);
const std::string kSendType = "\xFF\xFA\x18\x01\xFF\xF0";
const std::string kTimingMark = "\xFF\xFD\x06";
// What a client in character mode answers: it lets the program echo and suppress
// go-ahead, takes binary both ways, and will tell its type and window (80 x 25).
const std::string kAgreement =
    std::string("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x18\xFF\xFB\x1F", 18) +
    std::string("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 9);
std::string typeIs(const std::string& type) { return std::string("\xFF\xFA\x18\x00", 4) + type + "\xFF\xF0"; }
std::string windowIs(int columns, int rows) {
  return std::string("\xFF\xFA\x1F\x00", 4) + static_cast<char>(columns) + std::string(1, '\0') +
         static_cast<char>(rows) + "\xFF\xF0";
}

// A telnet client of the test's own on a loopback connection: what the door sends
// goes to libvterm with the commands taken out, and timing marks are answered,
// after a delay when one is set, as over a line that long.
class Caller {
 public:
  ~Caller() {
    if (client_ >= 0) close(client_);
  }
  bool connect(int port) {
    client_ = connectToLoopback(port);
    return client_ >= 0;
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void delayAnswers(std::chrono::milliseconds delay) { answerDelay_ = delay; }
  // Reads what comes until `done` holds, the connection closes or the time is up.
  bool readReceivedUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = SteadyClock::now() + limit;
    while (!done(received_)) {
      sendDueAnswers();
      if (closed_ || SteadyClock::now() >= deadline) return false;
      pollfd ready{client_, POLLIN, 0};
      if (poll(&ready, 1, 5) <= 0) continue;
      char buffer[4096];
      const ssize_t length = ::read(client_, buffer, sizeof buffer);
      if (length <= 0) {
        closed_ = true;
        continue;
      }
      received_.append(buffer, static_cast<std::size_t>(length));
      std::string shown;
      std::string answers;
      telnet_.feed({buffer, static_cast<std::size_t>(length)}, shown, answers);
      if (!answers.empty()) answers_.push_back({SteadyClock::now() + answerDelay_, answers});
      screen_.feed(shown);
    }
    return true;
  }
  bool readUntil(const std::function<bool(const VtermScreen&)>& done, std::chrono::milliseconds limit = 5s) {
    return readReceivedUntil([&](const std::string&) { return done(screen_); }, limit);
  }
  void readFor(std::chrono::milliseconds period) {
    readReceivedUntil([](const std::string&) { return false; }, period);
  }
  bool waitForClose(std::chrono::milliseconds limit) {
    readReceivedUntil([this](const std::string&) { return closed_; }, limit);
    return closed_;
  }
  const std::string& received() const { return received_; }
  const VtermScreen& screen() const { return screen_; }

 private:
  void sendDueAnswers() {
    while (!answers_.empty() && answers_.front().first <= SteadyClock::now() && !closed_) {
      send(answers_.front().second);
      answers_.pop_front();
    }
  }

  int client_ = -1;
  bool closed_ = false;
  std::chrono::milliseconds answerDelay_{0};
  std::deque<std::pair<SteadyClock::time_point, std::string>> answers_;
  TelnetCallerParser telnet_;
  VtermScreen screen_{kScreenRows, kScreenColumns};
  std::string received_;
};

// The program served on a loopback socket as inetd serves it: the first connection
// is its standard input and output.
class Door {
 public:
  Door() {
    const int listener = listenOnLoopback(1, port_);
    if (listener < 0) throw std::runtime_error("cannot listen on loopback");
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      becomeTestChild(test);
      const int connection = accept(listener, nullptr, nullptr);
      if (connection < 0) _exit(126);
      dup2(connection, STDIN_FILENO);
      dup2(connection, STDOUT_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      closeDescriptorsAbove(STDERR_FILENO);
      signal(SIGPIPE, SIG_DFL);
      const std::string program = programPath();
      char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
      char locale[] = "LANG=C.UTF-8";
      char* const envp[] = {locale, nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
    group_.own(pid_);
    close(listener);
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::optional<int> waitForExit(std::chrono::milliseconds limit = kPromptly) {
    const auto deadline = SteadyClock::now() + limit;
    while (!status_ && SteadyClock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        group_.reaped();
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return status_;
  }

 private:
  int port_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  OwnedGroup group_;
};

bool showsWholePicture(const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }

// A caller that agreed at once and told its type.
void callAs(Caller& caller, const Door& door, const std::string& type) {
  ASSERT_TRUE(caller.connect(door.port()));
  caller.send(kAgreement + typeIs(type));
  ASSERT_TRUE(caller.readUntil(showsWholePicture)) << "no picture";
}

// A client that said nothing for the first half second gets the title in ansi, which
// shows the cursor; its type, told then, draws the picture again in xterm's bytes,
// with the cursor hidden, and from then on every way out gives the terminal back in
// xterm's strings: SIGTERM shows the cursor again.
TEST(DoorWaysOut, ACallerWhoseTypeCameLateGetsItsCursorBackOnSigterm) {
  Door door;
  Caller caller;
  ASSERT_TRUE(caller.connect(door.port()));
  ASSERT_TRUE(caller.readReceivedUntil([](const std::string& got) { return got.size() > kOpening.size() + 1000; }))
      << "no title in the default";
  caller.send(kAgreement);
  ASSERT_TRUE(
      caller.readReceivedUntil([](const std::string& got) { return got.find(kSendType) != std::string::npos; }));
  const std::size_t told = caller.received().size();
  caller.send(typeIs("xterm-256color"));
  // The screen is UTF-8's, where the title in code page 437 left nonsense: the redraw
  // is seen by its bytes, and by the cursor it hides.
  ASSERT_TRUE(caller.readUntil([&](const VtermScreen& screen) {
    return caller.received().find("\x1b[?25l", told) != std::string::npos && !screen.cursorVisible();
  })) << "not drawn again in xterm's bytes, the cursor hidden";
  caller.readFor(300ms);
  kill(door.pid(), SIGTERM);
  const auto status = door.waitForExit();
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
  caller.waitForClose(kPromptly);
  EXPECT_TRUE(caller.screen().cursorVisible()) << "the cursor stayed hidden";
}

// The marquee's window as each whole repaint in these bytes paints it: a repaint
// begins with the clear and goes out in one write, which a timing mark ends.
std::vector<std::u32string> windowsOfRepaints(const std::string& received) {
  std::vector<std::u32string> windows;
  for (std::size_t clear = received.find("\x1b[2J"); clear != std::string::npos;
       clear = received.find("\x1b[2J", clear + 1)) {
    const std::size_t end = received.find(kTimingMark, clear);
    VtermScreen painted(kScreenRows, kScreenColumns);
    painted.feed(received.substr(clear, end == std::string::npos ? std::string::npos : end - clear));
    windows.push_back(marqueeWindow(painted));
  }
  return windows;
}

// A window dragged through twenty sizes, one every 45 ms, costs at most one whole
// repaint a frame, however many sizes came while the frame waited: each repaint shows
// a later frame of the marquee than the one before. Sizes past 80 x 25 keep the whole
// picture in every repaint.
TEST(DoorWaysOut, ADraggedWindowCostsAtMostOneRepaintAFrame) {
  Door door;
  Caller caller;
  ASSERT_NO_FATAL_FAILURE(callAs(caller, door, "xterm-256color"));
  caller.readFor(300ms);
  const std::size_t dragged = caller.received().size();
  constexpr int kSizes = 20;
  for (int size = 1; size <= kSizes; ++size) {
    caller.send(windowIs(kScreenColumns + size, kScreenRows + size));
    caller.readFor(45ms);
  }
  caller.readFor(500ms);
  const std::vector<std::u32string> windows = windowsOfRepaints(caller.received().substr(dragged));
  RecordProperty("repaints", static_cast<int>(windows.size()));
  ASSERT_GE(windows.size(), 2u) << "the window changes were not heard";
  for (std::size_t repaint = 1; repaint < windows.size(); ++repaint)
    EXPECT_NE(windows[repaint], windows[repaint - 1])
        << "repaints " << repaint << " and " << repaint + 1 << " of " << windows.size() << " in the same frame";
  caller.send("\x1b");
  EXPECT_TRUE(caller.readUntil(showsCredit, kPromptly));
}

// After Escape the keyboard reads no more, but the door still reads the answers to
// its marks: a caller 0.3 s away gets every shade of the credit's fade, none held
// back for answers that came and were never read.
TEST(DoorWaysOut, ACallerFarAwayGetsEveryShadeOfTheCredit) {
  Door door;
  Caller caller;
  caller.delayAnswers(300ms);
  ASSERT_NO_FATAL_FAILURE(callAs(caller, door, "xterm-256color"));
  caller.readFor(1500ms);  // the quickest answer is known by now
  const std::size_t beforeEscape = caller.received().size();
  caller.send("\x1b");
  ASSERT_TRUE(caller.readUntil(showsCredit, kPromptly)) << "Escape did not bring the credit";
  EXPECT_TRUE(caller.waitForClose(kPromptly)) << "the connection stayed open after the end";
  int shades = 0;
  for (std::size_t at = caller.received().find(CreditLine, beforeEscape); at != std::string::npos;
       at = caller.received().find(CreditLine, at + 1))
    ++shades;
  EXPECT_EQ(shades, static_cast<int>(kCreditShades.size())) << "shades of the credit that reached the caller";
}

}  // namespace
