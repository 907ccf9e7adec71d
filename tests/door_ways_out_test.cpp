// A caller's ways out and waits on a socket door: the end in a type that came late,
// a window dragged across many sizes, and the credit's fade for a caller far away.
#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "console/text_screen.h"
#include "tests/door_harness.h"
#include "tests/harness/picture.h"
#include "tests/harness/vterm_screen.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::string windowIs(int columns, int rows) {
  return std::string("\xFF\xFA\x1F\x00", 4) + static_cast<char>(columns) + std::string(1, '\0') +
         static_cast<char>(rows) + "\xFF\xF0";
}

// A caller that agreed at once and told its type.
void callAs(Caller& caller, const SocketDoor& door, const std::string& type) {
  ASSERT_TRUE(caller.callTelling(door.port(), type));
  ASSERT_TRUE(caller.readUntil(showsWholePicture)) << "no picture";
}

// A client that said nothing until the title could wait no more gets it in ansi, which
// shows the cursor; its type, told then, draws the picture again in xterm's bytes,
// with the cursor hidden, and from then on every way out gives the terminal back in
// xterm's strings: SIGTERM shows the cursor again.
TEST(DoorWaysOut, ACallerWhoseTypeCameLateGetsItsCursorBackOnSigterm) {
  SocketDoor door;
  Caller caller;
  ASSERT_TRUE(caller.connect(door.port()));
  caller.speakTelnet();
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
  const auto status = door.waitForExit(kPromptly);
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
  SocketDoor door;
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
  SocketDoor door;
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
