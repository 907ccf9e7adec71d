// Giving the terminal back, in process, on a pseudo-terminal of the test's own: a
// signal at any instant of the end must not take the terminal again.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "console/terminal/signals.h"
#include "console/terminal/terminal_mode.h"
#include "console/terminal/terminal_ownership.h"
#include "tests/harness/child_processes.h"
#include "tests/harness/pty_session.h"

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
  ASSERT_EQ(takeTerminal(slave, found, programMode, slave), Hold::kHeld);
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
// ends that wait at once instead of going unseen until something else wakes it:
// with the wake pipe beside what the wait watches, and with the signals blocked
// instead, for a wait that watches more than the pipe is added to.
TEST(Terminal, AResizeAskedForBeforeAWaitEndsItAtOnce) {
  installSignalHandlers();
  int quiet[2];
  ASSERT_EQ(pipe(quiet), 0);  // never written: none of its looks end a wait
  for (const nfds_t count : {nfds_t{0}, nfds_t{1}, nfds_t{8}}) {
    SCOPED_TRACE(testing::Message() << count << " descriptors watched");
    std::vector<pollfd> watched(count, pollfd{quiet[0], POLLIN, 0});
    while (takeRepaintRequest()) {
    }
    const timespec longWait{10, 0};  // a wait that ran its course would be plain even on a loaded machine
    raise(SIGWINCH);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitHeedingSignals(watched.data(), count, &longWait), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the resize went unseen";
    EXPECT_TRUE(takeRepaintRequest());
    const timespec moment{0, 20'000'000};
    EXPECT_EQ(waitHeedingSignals(watched.data(), count, &moment), 0)
        << "with nothing asked for, the wait runs its course";
  }
  close(quiet[0]);
  close(quiet[1]);
}

// One asked for once the wait has looked, by a handler that does not interrupt it
// (here it runs on another thread), ends the wait all the same.
TEST(Terminal, AResizeAskedForOnceAWaitHasLookedEndsItAtOnce) {
  installSignalHandlers();
  while (takeRepaintRequest()) {
  }
  std::thread resizer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(pthread_self(), SIGWINCH);
  });
  const timespec longWait{10, 0};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waitHeedingSignals(nullptr, 0, &longWait), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the resize went unseen";
  resizer.join();
  EXPECT_TRUE(takeRepaintRequest());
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
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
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
    close(master);
    close(slave);
  }
}

// A pseudo-terminal of the test's own, closed when it goes, and its mode as opened.
struct OwnTerminal {
  OwnTerminal() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) tcgetattr(slave, &found);
  }
  ~OwnTerminal() {
    for (const int end : {master, slave})
      if (end >= 0) close(end);
  }
  OwnTerminal(const OwnTerminal&) = delete;
  OwnTerminal& operator=(const OwnTerminal&) = delete;
  termios mode() const {
    termios now{};
    tcgetattr(slave, &now);
    return now;
  }
  int master = -1;
  int slave = -1;
  termios found{};
};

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
    OwnTerminal terminal;
    ASSERT_GE(terminal.slave, 0);
    const int master = terminal.master;
    const int slave = terminal.slave;
    termios found = terminal.found;
    if (taken.tostop) {
      found.c_lflag |= TOSTOP;
      tcsetattr(slave, TCSANOW, &found);
    }
    const pid_t parent = getpid();
    const pid_t job = fork();
    ASSERT_GE(job, 0);
    if (job == 0) {
      becomeTestChild(parent);
      if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(2);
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
    EXPECT_EQ(readWaiting(master), "\x18\x1b[0m\x1b[?25h") << "CAN, the attribute reset and the cursor-show alone";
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
    OwnTerminal terminal;
    ASSERT_GE(terminal.slave, 0);
    ASSERT_EQ(takeTerminal(terminal.slave, terminal.found, programMode, -1), Hold::kHeld);
    termios changed = terminal.mode();
    change.change(changed);
    tcsetattr(terminal.slave, TCSANOW, &changed);
    raise(SIGCONT);
    const termios taken = terminal.mode();
    EXPECT_EQ(taken.c_lflag & (ECHO | ICANON), 0u) << "the program's mode was not taken again";
    EXPECT_EQ(taken.c_oflag & OPOST, 0u) << "the program's mode was not taken again";
    ASSERT_TRUE(giveBackAtTheEnd());
    termios expected = terminal.found;
    change.expected(expected);
    EXPECT_TRUE(sameMode(terminal.mode(), expected)) << "not the mode expected given back";
  }
}

// Signals 32 and 33 are the C library's own (thread cancellation, set*id across
// threads): no handler may be set for them, so they end the program as SIGKILL does,
// with nothing given back. The day a library lets a program handle them, this says so.
TEST(Terminal, TheCLibraryKeepsSignals32And33ForItself) {
  for (const int signal : {32, 33}) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    errno = 0;
    EXPECT_EQ(sigaction(signal, &action, nullptr), -1)
        << "signal " << signal << " may be handled here: give the terminal back on it as on any ending signal";
    EXPECT_EQ(errno, EINVAL) << std::strerror(errno);
  }
  EXPECT_EQ(SIGRTMIN, 34) << "the real-time signals begin elsewhere: the README names 32 and 33";
}

}  // namespace
