// Who owns the terminal, in process, on a pseudo-terminal of the test's own: a signal
// at any instant of the end must not take it again, and a job that lost it learns so.
#include <csignal>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "console/terminal/signals.h"
#include "console/terminal/terminal_mode.h"
#include "console/terminal/terminal_ownership.h"
#include "tests/harness/child_processes.h"
#include "tests/harness/pty_pair.h"
#include "tests/harness/pty_session.h"

namespace {

// Long enough for what the program's side wrote to reach the terminal's.
constexpr std::chrono::milliseconds kQuiet{20};

TEST(Terminal, AContinueAtAnyInstantOfTheEndTouchesNothing) {
  PtyPair pty;
  ASSERT_TRUE(pty.opened());
  const int slave = pty.slave();
  termios found{};
  tcgetattr(slave, &found);
  installSignalHandlers();
  ASSERT_EQ(takeTerminal(slave, found, programMode, slave), Hold::kHeld);
  noteDrawing(2, 1);  // something was drawn: the cursor is hidden
  EXPECT_FALSE(sameMode(found, [&] {
    termios now{};
    tcgetattr(slave, &now);
    return now;
  }()));

  raise(SIGCONT);  // the cursor has been shown, the mode is not back yet
  EXPECT_EQ(pty.readWaiting(kQuiet), "") << "a continue wrote to the terminal";
  giveBackAtTheEnd();
  raise(SIGCONT);
  EXPECT_EQ(pty.readWaiting(kQuiet), "");
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_TRUE(sameMode(after, found));
}

// Whose the terminal is, once asked, serves the read or drawing that follows, and no
// further than the next drawing or wait: a job whose terminal another group took in
// between learns it at the first hold after either. The job here leads a session of
// its own, so no shell can bring it back and the loss ends it out of reach.
struct InBetween {
  const char* name;
  void (*act)();
};

constexpr InBetween kInBetween[] = {
    {"a drawing", [] { holdTerminalToDraw(); }},
    {"a wait",
     [] {
       const timespec moment{0, 1'000'000};
       waitHeedingSignals(nullptr, 0, &moment);
     }},
};

TEST(Terminal, AJobThatLostTheTerminalLearnsItAtTheFirstHoldAfterADrawingOrAWait) {
  for (const InBetween& between : kInBetween) {
    const PtyPair pty;
    ASSERT_TRUE(pty.opened());
    const int slave = pty.slave();
    const pid_t parent = getpid();
    const pid_t job = fork();
    ASSERT_GE(job, 0);
    if (job == 0) {
      becomeTestChild(parent);
      if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(2);
      termios found{};
      tcgetattr(slave, &found);
      installSignalHandlers();
      if (takeTerminal(slave, found, programMode, slave) != Hold::kHeld || holdTerminal() != Hold::kHeld) _exit(3);
      const pid_t other = fork();  // another group of the session, that takes the terminal
      if (other == 0) {
        setpgid(0, 0);
        pause();
        _exit(0);
      }
      setpgid(other, other);
      if (tcsetpgrp(slave, other) != 0) _exit(4);
      between.act();
      const Hold hold = holdTerminal();
      kill(other, SIGKILL);
      _exit(hold == Hold::kOutOfReach ? 0 : 1);
    }
    OwnedGroup owned(job);
    int status = 0;
    ASSERT_EQ(waitpid(job, &status, 0), job);
    owned.reaped();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "after " << between.name << " the job went on as the terminal's (status " << status << ")";
  }
}

}  // namespace
