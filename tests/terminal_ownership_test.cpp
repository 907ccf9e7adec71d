// Who owns the terminal, in process, on a pseudo-terminal of the test's own: a signal
// at any instant of the end must not take it again, and a job that lost it learns so.
#include <csignal>
#include <fcntl.h>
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

// A job of the test's own, in a session of its own whose controlling terminal is the
// pty's `slave`: 0 in the job, its pid in the test, -1 when it cannot be made. A job
// whose terminal cannot be taken ends with status 2.
pid_t forkJobOf(int slave) {
  const pid_t parent = getpid();
  const pid_t job = fork();
  if (job != 0) return job;
  becomeTestChild(parent);
  if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(2);
  return 0;
}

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
    const pid_t job = forkJobOf(slave);
    ASSERT_GE(job, 0);
    if (job == 0) {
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

// A signal's way out when another group of the session has just taken the terminal
// (the shell took it back without a stop): only what shows nowhere on that job's
// screen is given back, the cursor shown and the colours reset, with no move and no
// text, and the mode while it is still the program's; with TOSTOP too, which would
// stop or fail a write from the background that SIGTTOU's block did not let through.
struct TakenByAnother {
  const char* name;
  bool tostop;
};

constexpr TakenByAnother kTakenByAnother[] = {{"AsFound", false}, {"WithTostop", true}};

TEST(Terminal, ASignalAfterAnotherJobTookTheTerminalGivesBackOnlyWhatShowsNowhere) {
  for (const TakenByAnother& taken : kTakenByAnother) {
    SCOPED_TRACE(taken.name);
    PtyPair terminal;
    ASSERT_TRUE(terminal.opened());
    const int slave = terminal.slave();
    termios found = terminal.mode();
    if (taken.tostop) {
      found.c_lflag |= TOSTOP;
      tcsetattr(slave, TCSANOW, &found);
    }
    const pid_t job = forkJobOf(slave);
    ASSERT_GE(job, 0);
    if (job == 0) {
      installSignalHandlers();
      if (takeTerminal(slave, found, programMode, slave) != Hold::kHeld) _exit(3);
      noteDrawing(21, 1);  // the cursor is hidden, the colours set
      const pid_t self = getpid();
      int execed[2];  // closed by the exec: the other program runs, with none of the job's handlers
      if (pipe2(execed, O_CLOEXEC) != 0) _exit(6);
      const pid_t other = fork();
      if (other == 0) {
        becomeTestChild(self, false);  // it goes with the job
        setpgid(0, 0);
        execl("/bin/sleep", "sleep", "60", nullptr);
        _exit(127);
      }
      close(execed[1]);
      char none = 0;
      if (::read(execed[0], &none, 1) != 0) _exit(7);
      setpgid(other, other);
      if (tcsetpgrp(slave, other) != 0) _exit(4);
      kill(getpid(), SIGTERM);
      _exit(5);
    }
    OwnedGroup owned(job);
    int status = 0;
    ASSERT_EQ(waitpid(job, &status, 0), job);
    owned.reaped();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(terminal.readWaiting(kQuiet), "\x18\x1b[0m\x1b[?25h")
        << "CAN, the attribute reset and the cursor-show alone";
    EXPECT_TRUE(sameMode(terminal.mode(), found)) << "the mode was not put back";
  }
}

// A change made to the program's mode from outside (stty -F from another terminal),
// then a continue: a mode that keeps the program's input settings is the program's
// with the change in it, and the change joins the mode given back, but never one of
// the program's own settings; any other mode is the user's, given back as it is.
struct OutsideChange {
  const char* name;
  void (*change)(termios&);
  void (*expected)(termios& found);  // what is given back, made of the mode as found
};

constexpr OutsideChange kOutsideChanges[] = {
    {"EraseKey", [](termios& mode) { mode.c_cc[VERASE] = '\b'; }, [](termios& found) { found.c_cc[VERASE] = '\b'; }},
    {"InterruptKey", [](termios& mode) { mode.c_cc[VINTR] = 'X' - '@'; },
     [](termios& found) { found.c_cc[VINTR] = 'X' - '@'; }},
    {"FlowControlOnAnyKey", [](termios& mode) { mode.c_iflag |= IXANY; },
     [](termios& found) { found.c_iflag |= IXANY; }},
    {"OutputProcessingOn", [](termios& mode) { mode.c_oflag |= OPOST; }, [](termios&) {}},
    {"OutputProcessingOnAndNoNewlineTranslation",
     [](termios& mode) { mode.c_oflag = (mode.c_oflag | OPOST) & ~static_cast<tcflag_t>(ONLCR); },
     [](termios& found) { found.c_oflag &= ~static_cast<tcflag_t>(ONLCR); }},
    {"EchoOn", [](termios& mode) { mode.c_lflag |= ECHO; },
     [](termios& found) {
       found = programMode(found);
       found.c_lflag |= ECHO;
     }},
};

TEST(Terminal, AChangeFromOutsideThenAContinueJoinsTheModeGivenBack) {
  installSignalHandlers();
  for (const OutsideChange& change : kOutsideChanges) {
    SCOPED_TRACE(change.name);
    PtyPair terminal;
    ASSERT_TRUE(terminal.opened());
    const termios found = terminal.mode();
    ASSERT_EQ(takeTerminal(terminal.slave(), found, programMode, -1), Hold::kHeld);
    termios changed = terminal.mode();
    change.change(changed);
    tcsetattr(terminal.slave(), TCSANOW, &changed);
    raise(SIGCONT);
    const termios taken = terminal.mode();
    EXPECT_EQ(taken.c_lflag & (ECHO | ICANON), 0u) << "the program's mode was not taken again";
    EXPECT_EQ(taken.c_oflag & OPOST, 0u) << "the program's mode was not taken again";
    ASSERT_TRUE(giveBackAtTheEnd());
    termios expected = found;
    change.expected(expected);
    EXPECT_TRUE(sameMode(terminal.mode(), expected)) << "not the mode expected given back";
  }
}

}  // namespace
