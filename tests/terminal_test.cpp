// Giving the terminal back, in process, on a pseudo-terminal of the test's own: a
// signal at any instant of the end must not take the terminal again.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/terminal_mode.h"
#include "console/terminal_ownership.h"
#include "tests/pty_session.h"

namespace {

std::string readWaiting(int fd) {
  std::string bytes;
  pollfd ready{fd, POLLIN, 0};
  char buffer[256];
  while (poll(&ready, 1, 20) > 0) {
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    if (length <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(length));
  }
  return bytes;
}

TEST(Terminal, AContinueAtAnyInstantOfTheEndTouchesNothing) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios found{};
  tcgetattr(slave, &found);
  installSignalHandlers();
  ASSERT_EQ(takeTerminal(slave, found, programInputMode, slave), Hold::kHeld);
  noteDrawing(2, 1);  // something was drawn: the cursor is hidden
  EXPECT_FALSE(sameMode(found, [&] {
    termios now{};
    tcgetattr(slave, &now);
    return now;
  }()));

  raise(SIGCONT);  // the cursor has been shown, the mode is not back yet
  EXPECT_EQ(readWaiting(master), "") << "a continue wrote to the terminal";
  giveBackAtTheEnd();
  raise(SIGCONT);
  EXPECT_EQ(readWaiting(master), "");
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_TRUE(sameMode(after, found));
  close(master);
  close(slave);
}

// A resize that comes before a wait begins, as during the drawing just before it,
// ends that wait at once instead of going unseen until something else wakes it.
TEST(Terminal, AResizeAskedForBeforeAWaitEndsItAtOnce) {
  installSignalHandlers();
  while (takeRepaintRequest()) {
  }
  const timespec longWait{10, 0};  // a wait that ran its course would be plain even on a loaded machine
  raise(SIGWINCH);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waitHeedingSignals(nullptr, 0, &longWait), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the resize went unseen";
  EXPECT_TRUE(takeRepaintRequest());
  const timespec moment{0, 20'000'000};
  EXPECT_EQ(waitHeedingSignals(nullptr, 0, &moment), 0) << "with nothing asked for, the wait runs its course";
}

}  // namespace
