// Every way out of the program leaves the terminal as it was found: checked in a
// real pseudo-terminal with libvterm as the screen.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "advert/logo.h"
#include "advert/marquee.h"
#include "console/description/glyphs.h"
#include "console/keys/key_decoder.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/scratch_folder.h"
#include "tests/program_checks.h"
#include "tests/strace_probe.h"

namespace {

using namespace std::chrono_literals;

void expectTerminalGivenBack(PtySession& session) {
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode())) << "the input mode was not put back";
  EXPECT_TRUE(session.screen().cursorVisible()) << "the cursor stayed hidden";
  // Later output shows in the user's own colours.
  session.feedLater("\r\nprompt$ ");
  const ShownCell later = session.screen().cell(session.screen().cursorRow(), 1);
  EXPECT_EQ(later.foreground, -1);
  EXPECT_EQ(later.background, -1);
}

// Escape ends the program by itself, with status 0 and the terminal given back.
void expectEscapeEndsIt(PtySession& session) {
  session.send("\x1b");
  expectExitStatus(session, 0);
  if (testing::Test::HasFatalFailure()) return;
  expectTerminalGivenBack(session);
}

// A stopped job the shell continues behind it (bg): it stops again for the terminal,
// and writes nothing more to it and leaves its mode the shell's meanwhile.
void expectBgLeavesTheTerminalAlone(PtySession& session) {
  const std::size_t shown = session.output().size();
  const int stops = session.stopReports();
  session.backgroundJob();
  ASSERT_TRUE(session.waitForStopReports(stops + 1)) << "in the background it did not stop for the terminal";
  session.drain(300ms);
  EXPECT_EQ(session.output().substr(shown), "") << "written to the shell's terminal after bg";
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode())) << "it took the shell's terminal";
}

class SignalFromOutside : public testing::TestWithParam<int> {};

TEST_P(SignalFromOutside, DuringTheMarqueeRestoresAndDiesByIt) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  kill(session.pid(), GetParam());
  expectDiedBy(session, GetParam());
  expectTerminalGivenBack(session);
}

TEST_P(SignalFromOutside, DuringTheFadeRestoresAndDiesByIt) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  session.send("\x1b");
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return screen.rowText(1, 1, 7) == U"artwork"; }));
  kill(session.pid(), GetParam());
  expectDiedBy(session, GetParam());
  expectTerminalGivenBack(session);
}

std::string signalName(const testing::TestParamInfo<int>& test) {
  if (test.param >= SIGRTMIN) return "RTMIN" + std::to_string(test.param - SIGRTMIN);
  return sigabbrev_np(test.param);
}

// Every signal whose default action ends the process: those sent to end it, crashes,
// limits (a CPU-time limit sends XCPU, a file-size limit XFSZ) and the rest.
INSTANTIATE_TEST_SUITE_P(WaysOut, SignalFromOutside,
                         testing::Values(SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGSEGV, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM,
                                         SIGTRAP, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                                         SIGSYS, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX),
                         signalName);

TEST(WaysOut, EachStopRestoresAndEachContinueRetakesAndRepaints) {
  ProgramOptions options;
  options.jobControl = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  for (int stop = 1; stop <= 2; ++stop) {  // the handler must serve the second stop too
    kill(session.pid(), SIGTSTP);
    ASSERT_TRUE(session.waitForStop()) << "it did not stop, stop " << stop;
    session.drain(50ms);
    EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode())) << "stop " << stop;
    EXPECT_TRUE(session.screen().cursorVisible()) << "stop " << stop;

    session.feedLater("\x1b[2J\x1b[H[1]+  Stopped   nightcisterns-ad\r\n$ fg\r\n");  // the shell's own output
    kill(session.pid(), SIGCONT);
    ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }))
        << "not repainted after continuing, stop " << stop;
    EXPECT_FALSE(session.screen().cursorVisible());
    EXPECT_EQ(session.terminalMode().c_lflag & ECHO, 0u);
    const std::u32string before = session.screen().rowText(kMarqueeRow, kMarqueeColumn, 67);
    ASSERT_TRUE(session.waitUntil([&](const VtermScreen& screen) {
      return screen.rowText(kMarqueeRow, kMarqueeColumn, 67) != before;
    })) << "the marquee did not go on";
  }
  expectEscapeEndsIt(session);
}

TEST(WaysOut, ContinuedInTheBackgroundItLeavesTheTerminalAloneUntilBroughtBack) {
  ProgramOptions options;
  options.jobControl = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  kill(session.pid(), SIGTSTP);
  ASSERT_TRUE(session.waitForStop()) << "it did not stop";
  session.drain(50ms);
  ASSERT_NO_FATAL_FAILURE(expectBgLeavesTheTerminalAlone(session));

  session.feedLater("\x1b[2J\x1b[H$ fg\r\n");
  session.foregroundJob();
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }))
      << "not repainted after fg";
  EXPECT_EQ(session.terminalMode().c_lflag & ECHO, 0u);
  EXPECT_FALSE(session.screen().cursorVisible());
  expectEscapeEndsIt(session);
}

TEST(WaysOut, StartedInTheBackgroundItStopsBeforeTouchingTheTerminal) {
  ProgramOptions options;
  options.jobControl = true;
  options.background = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitForStop()) << "it did not stop for the terminal";
  session.drain(50ms);
  EXPECT_EQ(session.output(), "");
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

// Inside a script started in the background, the stop for the terminal stops the
// whole job, as the kernel's own does: only then does the shell see the job stopped,
// and only then can fg bring it back.
TEST(WaysOut, StartedInTheBackgroundInsideAScriptItStopsTheWholeJob) {
  ProgramOptions options;
  options.jobControl = true;
  options.background = true;
  options.command = {"/bin/sh", "-c", "\"$0\"; status=$?; exit $status", programPath()};
  PtySession session(options);
  ASSERT_TRUE(session.waitForStop()) << "the job did not stop for the terminal";
  session.drain(50ms);
  EXPECT_EQ(session.output(), "");
  session.foregroundJob();
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }))
      << "not drawn after fg";
  expectEscapeEndsIt(session);
}

TEST(WaysOut, ResizeClipsAndGrowingBackRepaintsWhole) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  session.resize(12, 40);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }))
      << "not repainted at 40 x 12";
  EXPECT_EQ(session.screen().scrolledLines(), 0);
  session.drain(250ms);
  EXPECT_TRUE(showsLogo(session.screen()));
  session.resize(25, 80);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }));
  EXPECT_EQ(session.screen().rowText(kMarqueeRow, 69, 71), U"\u2219\u00B7.");
  EXPECT_EQ(session.screen().scrolledLines(), 0);
  EXPECT_FALSE(session.waitForExit(0ms).has_value()) << "a resize must not end the program";
}

TEST(WaysOut, StormOfResizesEndsWithTheRightPicture) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  for (int i = 0; i < 40; ++i) session.resize(10 + i % 20, 30 + (i * 7) % 60);
  session.resize(25, 80);
  // Waits for the event, not for a time: a repaint at the last size. The output read
  // after the last resize may still hold a repaint the program made at an earlier,
  // narrower size, which clips the right ornament; the one that follows must bring it.
  const std::size_t before = session.output().size();
  ASSERT_TRUE(session.waitUntil(
      [&](const VtermScreen& screen) {
        return session.output().find("\x1b[2J", before) != std::string::npos && showsLogo(screen) &&
               marqueeMoving(screen) && screen.rowText(kMarqueeRow, 69, 71) == U"\u2219\u00B7.";
      },
      20s))
      << "no repaint at 80 x 25 after the storm";
  EXPECT_FALSE(session.waitForExit(0ms).has_value());
}

class Hangup : public testing::TestWithParam<bool> {};

TEST_P(Hangup, ClosingTheTerminalEndsTheProgramWithinASecond) {
  ProgramOptions options;
  options.ignoreHangup = GetParam();
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  session.closeMaster();
  const auto status = session.waitForExit(kPromptly);
  ASSERT_TRUE(status.has_value()) << "still running after the terminal went away";
  if (GetParam()) {
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);  // a lost terminal is not a success
  } else {
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGHUP);
  }
}

INSTANTIATE_TEST_SUITE_P(WaysOut, Hangup, testing::Values(false, true), [](const testing::TestParamInfo<bool>& test) {
  return test.param ? "HangupIgnored" : "HangupDefault";
});

TEST(WaysOut, ClosedOutputPipeEndsBySigpipeWithTheTerminalRestored) {
  ProgramOptions options;
  options.output = ProgramOptions::Output::kClosedPipe;
  PtySession session(options);
  expectDiedBy(session, SIGPIPE);
  expectTerminalGivenBack(session);
}

TEST(WaysOut, FullDiskGivesAMessageAndAFailureStatus) {
  ProgramOptions options;
  options.output = ProgramOptions::Output::kFullDisk;
  PtySession session(options);
  const auto status = session.waitForExit(kPromptly);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_NE(session.output().find("nightcisterns-ad: cannot write to the standard output: No space left on device"),
            std::string::npos)
      << session.output();
  expectTerminalGivenBack(session);
}

TEST(WaysOut, RandomBytesOtherThanEscapeNeitherEndNorDamage) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  std::mt19937 random(2024);
  std::string noise;
  while (noise.size() < 300) {
    const auto byte = static_cast<char>(random() % 256);
    if (byte != '\x1b') noise += byte;
  }
  session.send(noise);
  session.drain(500ms);
  EXPECT_FALSE(session.waitForExit(0ms).has_value()) << "random keys ended the program";
  EXPECT_TRUE(showsLogo(session.screen()));
  EXPECT_EQ(session.screen().rowText(kMarqueeRow, 12, 14), U".\u00B7\u2219");
  EXPECT_EQ(session.screen().scrolledLines(), 0);
}

struct ClosedCase {
  const char* name;
  bool input;
  const char* message;
};

void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }

class ClosedStandardDescriptor : public testing::TestWithParam<ClosedCase> {};

// The terminal the program opens must not take the closed descriptor's place.
TEST_P(ClosedStandardDescriptor, GivesAMessageAndAFailureStatusWithoutDrawing) {
  ProgramOptions options;
  options.closedInput = GetParam().input;
  options.closedOutput = !GetParam().input;
  PtySession session(options);
  const auto status = session.waitForExit(kPromptly);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(session.output().find(GetParam().message), std::string::npos) << session.output();
  EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << "it drew";
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

const ClosedCase kClosedCases[] = {
    {"Input", true, "nightcisterns-ad: cannot read the standard input: Bad file descriptor"},
    {"Output", false, "nightcisterns-ad: cannot write to the standard output: Bad file descriptor"},
};

INSTANTIATE_TEST_SUITE_P(WaysOut, ClosedStandardDescriptor, testing::ValuesIn(kClosedCases),
                         [](const testing::TestParamInfo<ClosedCase>& test) { return test.param.name; });

// A terminal that reads nothing for a while, as a stalled connection or a suspended
// terminal emulator: its output is stopped.
void stallTerminal(PtySession& session, bool stalled) { tcflow(session.slaveFd(), stalled ? TCOOFF : TCOON); }

TEST(WaysOut, ANonBlockingTerminalThatStallsIsWaitedFor) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  // Another program left the terminal's open file description non-blocking.
  fcntl(session.slaveFd(), F_SETFL, fcntl(session.slaveFd(), F_GETFL) | O_NONBLOCK);
  stallTerminal(session, true);
  std::this_thread::sleep_for(1s);
  stallTerminal(session, false);
  const std::u32string before = marqueeWindow(session.screen());
  ASSERT_TRUE(session.waitUntil([&](const VtermScreen& screen) { return marqueeWindow(screen) != before; }))
      << "the marquee did not go on";
  EXPECT_TRUE(showsLogo(session.screen()));
  expectEscapeEndsIt(session);
  EXPECT_TRUE(showsCredit(session.screen()));
}

class SignalWhileStalled : public testing::TestWithParam<int> {};

TEST_P(SignalWhileStalled, EndsTheProgramWithinASecond) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  stallTerminal(session, true);
  if (!waitForSystemCall(session.pid(), SYS_write)) GTEST_SKIP() << "no frame came to wait in write";
  kill(session.pid(), GetParam());
  const auto status = session.waitForExit(kPromptly);
  stallTerminal(session, false);
  ASSERT_TRUE(status.has_value()) << "still running " << kPromptly.count() << " s after the signal";
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), GetParam());
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode())) << "the input mode was not put back";
}

INSTANTIATE_TEST_SUITE_P(WaysOut, SignalWhileStalled, testing::Values(SIGTERM, SIGINT, SIGQUIT, SIGHUP), signalName);

TEST(WaysOut, SignalsTheParentBlockedAreHeard) {
  ProgramOptions options;
  options.blockedSignals = {SIGWINCH, SIGTERM, SIGCONT};
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  session.resize(12, 40);
  session.feedLater("\x1b[2J");  // what the terminal shows now comes only from a repaint
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }))
      << "no repaint after a resize";
  kill(session.pid(), SIGTERM);
  expectDiedBy(session, SIGTERM);
}

// The terminal as found, however it was set, is what it gets back; while the program
// runs, flow control is off, so Ctrl+S reaches it as a key instead of freezing the
// picture.
struct FoundModeCase {
  const char* name;
  void (*change)(termios&);
};

void PrintTo(const FoundModeCase& c, std::ostream* out) { *out << c.name; }

const FoundModeCase kFoundModes[] = {
    {"AsUsual", [](termios&) {}},
    {"EchoAlreadyOff", [](termios& mode) { mode.c_lflag &= ~static_cast<tcflag_t>(ECHO); }},
    {"LineEditingOffWithOtherMinAndTime",
     [](termios& mode) {
       mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
       mode.c_cc[VMIN] = 5;
       mode.c_cc[VTIME] = 3;
     }},
    {"SignalKeysAlreadyOff", [](termios& mode) { mode.c_lflag &= ~static_cast<tcflag_t>(ISIG); }},
    {"FlowControlOnAnyKey", [](termios& mode) { mode.c_iflag |= IXANY; }},
};

class FoundMode : public testing::TestWithParam<FoundModeCase> {};

TEST_P(FoundMode, IsGivenBackExactlyAndFlowControlIsOffMeanwhile) {
  ProgramOptions options;
  options.foundMode = GetParam().change;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  const termios running = session.terminalMode();
  EXPECT_EQ(running.c_iflag & IXON, 0u);
  EXPECT_EQ(running.c_lflag & (ECHO | ICANON | ISIG), 0u);
  session.send("\x13");  // Ctrl+S
  const std::u32string before = marqueeWindow(session.screen());
  ASSERT_TRUE(session.waitUntil([&](const VtermScreen& screen) { return marqueeWindow(screen) != before; }, kPromptly))
      << "Ctrl+S froze the picture";
  expectEscapeEndsIt(session);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, FoundMode, testing::ValuesIn(kFoundModes),
                         [](const testing::TestParamInfo<FoundModeCase>& test) { return test.param.name; });

class EndUnderContinueFlood : public testing::TestWithParam<int> {};

// A continue that lands at any instant of the end must not hide the cursor again.
TEST_P(EndUnderContinueFlood, LeavesTheCursorShownAndTheModeBack) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  const pid_t pid = session.pid();
  std::atomic<bool> ended = false;
  std::thread flood([pid, &ended] {
    // Until the program has ended, but before it is reaped, so no other process is hit.
    // A continue every few microseconds lands at every step of the end, and leaves
    // the program, slowed down under the sanitizers too, time to take those steps.
    for (siginfo_t info{};
         !(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid);) {
      kill(pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ended = true;
  });
  session.send("\x1b");
  while (!ended) session.drain(5ms);  // each continue repaints: keep reading
  flood.join();
  expectExitStatus(session, 0);
  EXPECT_TRUE(showsCredit(session.screen()));
  expectTerminalGivenBack(session);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, EndUnderContinueFlood, testing::Range(0, 8));

}  // namespace

// ---- who owns the terminal, for the xterm and the PC-ANSI families ----

namespace {

struct Family {
  const char* name;
  const char* term;
  bool codePage437;  // the terminal reads code page 437
  bool hidesCursor;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

const Family kFamilies[] = {
    {"Xterm", "xterm-256color", false, true},
    {"PcAnsi", "ansi", true, false},
};

std::string familyName(const testing::TestParamInfo<Family>& test) { return test.param.name; }

ProgramOptions optionsFor(const Family& family) {
  ProgramOptions options;
  options.environment = {std::string("TERM=") + family.term, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  options.codePage437 = family.codePage437;
  return options;
}

// The cursor where the normal end would leave it: below the picture.
void expectCursorAt(const PtySession& session, int row, int column) {
  EXPECT_EQ(session.screen().cursorRow(), row);
  EXPECT_EQ(session.screen().cursorColumn(), column);
}

void expectNoCancel(const PtySession& session, const Family& family) {
  if (family.codePage437) {
    EXPECT_EQ(session.output().find('\x18'), std::string::npos) << "CAN shows as a glyph here";
  }
}

bool modeIsTheProgramsWithin(PtySession& session, std::chrono::milliseconds limit) {
  return session.waitUntil([&](const VtermScreen&) { return (session.terminalMode().c_lflag & ECHO) == 0; }, limit);
}

class Owner : public testing::TestWithParam<Family> {
 protected:
  ProgramOptions options() const { return optionsFor(GetParam()); }
};

// SIGSTOP cannot be caught: nothing was given back, the shell set its own mode for
// its prompt, and the program must take the terminal again when it goes on.
TEST_P(Owner, AfterStopFromOutsideAndFgTheModeIsTakenAgainAndThePictureRepainted) {
  ProgramOptions options = this->options();
  options.jobControl = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  kill(session.pid(), SIGSTOP);
  ASSERT_TRUE(session.waitForStop());
  const termios shells = session.initialMode();
  tcsetattr(session.slaveFd(), TCSANOW, &shells);                                    // the shell's mode, for its prompt
  session.feedLater("\x1b[2J\x1b[21H[1]+  Stopped   nightcisterns-ad\r\n$ fg\r\n");  // the shell's own output
  session.foregroundJob();
  EXPECT_TRUE(modeIsTheProgramsWithin(session, kPromptly)) << "still the shell's mode after fg";
  EXPECT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }))
      << "not repainted after fg";
  EXPECT_EQ(session.screen().rowText(21, 1, 80), std::u32string(80, U' ')) << "the shell's lines were left";
  expectEscapeEndsIt(session);
  expectNoCancel(session, GetParam());
}

// With standard input a pipe that may never end, the terminal's own signal keys are
// the way out: each ends the program with the terminal given back, by its signal.
TEST_P(Owner, WithInputAWaitingPipeTheSignalKeysWorkAsTheTerminalsOwnerSetThem) {
  for (const auto& [key, signal] : {std::pair{"\x03", SIGINT}, std::pair{"\x1c", SIGQUIT}}) {
    ProgramOptions options = this->options();
    options.inputPipe = true;
    PtySession session(options);
    ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }));
    EXPECT_EQ(session.terminalMode().c_lflag & ECHO, 0u) << "typed keys would echo over the picture";
    session.send("typed");
    session.send(key);
    expectDiedBy(session, signal);
    expectCursorAt(session, 21, 1);
    expectTerminalGivenBack(session);
    expectNoCancel(session, GetParam());
    for (int row = 1; row <= 25; ++row)
      EXPECT_EQ(session.screen().rowText(row, 1, 80).find(U"typed"), std::u32string::npos) << "echoed on row " << row;
  }
}

TEST_P(Owner, WithInputAWaitingPipeCtrlZStopsItWithTheTerminalGivenBack) {
  ProgramOptions options = this->options();
  options.inputPipe = true;
  options.jobControl = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }));
  session.send("\x1a");
  ASSERT_TRUE(session.waitForStop()) << "Ctrl+Z did not stop it";
  session.drain(50ms);
  expectTerminalGivenBack(session);
  session.foregroundJob();
  EXPECT_TRUE(modeIsTheProgramsWithin(session, kPromptly));
  session.closeInput();
  expectExitStatus(session, 0);
  expectTerminalGivenBack(session);
}

// Under setsid, or for a door started without one, the terminal is not the
// controlling one, and no foreground test can say whose it is: it is the program's.
TEST_P(Owner, ATerminalThatIsNotTheControllingOneIsGivenBackOnSigterm) {
  ProgramOptions options = this->options();
  options.controllingTerminal = false;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  kill(session.pid(), SIGTERM);
  expectDiedBy(session, SIGTERM);
  expectCursorAt(session, 21, 1);
  expectTerminalGivenBack(session);
}

TEST_P(Owner, AWaitingPipeWithHangupIgnoredEndsAtOnceWhenTheTerminalHangsUp) {
  ProgramOptions options = this->options();
  options.inputPipe = true;
  options.ignoreHangup = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }));
  session.closeMaster();
  const auto status = session.waitForExit(kPromptly);
  ASSERT_TRUE(status.has_value()) << "still running after the terminal went away";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
}

// The program cannot listen for a while (stopped, or a debugger, or a frozen cgroup)
// as an arrow comes, its Escape and the rest a grace and more apart: woken, it reads
// what waits before it judges the grace, so the arrow is an arrow and nothing is left
// for the shell. The moments inside the grace are held in process (keyboard_grace_test);
// here the stop comes first, so the bytes surely arrive while it cannot listen.
TEST_P(Owner, AStopInsideTheGraceDoesNotSplitTheKeyThatCameMeanwhile) {
  constexpr auto kApart = 4 * std::chrono::milliseconds(kEscapeGraceMilliseconds);
  PtySession session(options());
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  kill(session.pid(), SIGSTOP);
  ASSERT_TRUE(waitForProcessState(session.pid(), 'T')) << "it did not stop";
  session.send("\x1b");
  std::this_thread::sleep_for(kApart);
  session.send("[A");
  kill(session.pid(), SIGCONT);
  ASSERT_TRUE(session.waitUntil([&](const VtermScreen&) { return session.queuedInput() == 0; }))
      << "the arrow was not read after the continue";
  session.drain(300ms);
  EXPECT_FALSE(session.waitForExit(0ms).has_value()) << "an arrow split by a stop was taken for Escape";
  EXPECT_FALSE(showsCredit(session.screen())) << "an arrow split by a stop was taken for Escape";
  session.send("\x1b");
  expectExitStatus(session, 0);
  EXPECT_EQ(session.pendingInput(), "") << "part of the arrow was left for the shell";
}

// A background job that ignores SIGTTOU, or whose parent left it ignored, is still
// not the terminal's owner: it draws nothing and reads nothing until fg.
struct BackgroundCase {
  const char* name;
  std::vector<int> ignored;
};

void PrintTo(const BackgroundCase& c, std::ostream* out) { *out << c.name; }

const BackgroundCase kBackgroundCases[] = {
    {"IgnoringTtou", {SIGTTOU}},
    {"IgnoringTtouAndTtin", {SIGTTOU, SIGTTIN}},
};

class IgnoringBackgroundJob : public testing::TestWithParam<std::tuple<Family, BackgroundCase>> {
 protected:
  ProgramOptions options() const {
    ProgramOptions options = optionsFor(std::get<0>(GetParam()));
    options.jobControl = true;
    options.background = true;
    options.ignoredSignals = std::get<1>(GetParam()).ignored;
    return options;
  }
};

TEST_P(IgnoringBackgroundJob, LeavesTheTerminalAloneUntilFg) {
  PtySession session(options());
  session.drain(300ms);
  EXPECT_EQ(session.output(), "") << "it drew in the background";
  session.send("x\r");  // a line typed for the shell, echoed by the terminal
  session.drain(200ms);
  EXPECT_EQ(session.output(), "x\r\n") << "it drew in the background";
  EXPECT_EQ(session.queuedInput(), 2) << "it read the shell's line";
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode())) << "it took the shell's terminal";
  EXPECT_FALSE(session.waitForExit(0ms).has_value()) << "it ended in the background";
  session.foregroundJob();
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }))
      << "nothing drawn after fg";
  EXPECT_TRUE(modeIsTheProgramsWithin(session, kPromptly));
  expectEscapeEndsIt(session);
}

// Ending before anything was drawn writes nothing at all.
TEST_P(IgnoringBackgroundJob, EndedBySigtermBeforeFgWritesNothing) {
  PtySession session(options());
  session.drain(300ms);
  kill(session.pid(), SIGTERM);
  expectDiedBy(session, SIGTERM);
  EXPECT_EQ(session.output(), "");
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

INSTANTIATE_TEST_SUITE_P(WaysOut, IgnoringBackgroundJob,
                         testing::Combine(testing::ValuesIn(kFamilies), testing::ValuesIn(kBackgroundCases)),
                         [](const testing::TestParamInfo<std::tuple<Family, BackgroundCase>>& test) {
                           return std::string(std::get<0>(test.param).name) + std::get<1>(test.param).name;
                         });

// The ioctls of one traced run to Escape, as their request names.
std::vector<std::string> ioctlsToEscape(const ProgramOptions& base) {
  const ScratchFolder scratch;
  const std::string trace = scratch.file("trace");
  ProgramOptions options = base;
  options.command = underStrace(trace, {"-e", "trace=ioctl"}, {programPath()});
  {
    PtySession session(options);
    if (!session.waitUntil(marqueeMoving)) return {};
    session.send("\x1b");
    session.waitForExit();
  }
  std::vector<std::string> requests;
  for (const std::string& line : traceLines(trace))
    if (line.rfind("ioctl(", 0) == 0) requests.push_back(line.substr(line.find(", ") + 2));
  return requests;
}

// The mode the program needs cannot be set (EIO from the driver, injected by strace
// into the ioctl that sets it): at the start it ends at once, drawing nothing; at the
// end it says so, and the status is a failure.
TEST_P(Owner, WhenTheModeCannotBeSetAtTheStartItEndsAtOnceWithAMessage) {
  if (const auto why = straceUnavailable()) GTEST_SKIP() << *why;
  const std::vector<std::string> requests = ioctlsToEscape(options());
  std::size_t first = 0;
  while (first < requests.size() && requests[first].find("TCSETS") == std::string::npos) ++first;
  ASSERT_LT(first, requests.size()) << "no mode set in the traced run";
  ProgramOptions options = this->options();
  options.command =
      underStrace("/dev/null", {"-e", "inject=ioctl:error=EIO:when=" + std::to_string(first + 1)}, {programPath()});
  PtySession session(options);
  expectExitStatus(session, 1);
  EXPECT_NE(session.output().find("nightcisterns-ad: cannot set the mode of the terminal: Input/output error"),
            std::string::npos)
      << session.output();
  EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << "it drew";
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

TEST_P(Owner, WhenTheModeCannotBePutBackAtTheEndItSaysSoAndFails) {
  if (const auto why = straceUnavailable()) GTEST_SKIP() << *why;
  const std::vector<std::string> requests = ioctlsToEscape(options());
  // The end begins where the program last asks whose the terminal is.
  std::size_t end = requests.size();
  while (end > 0 && requests[end - 1].find("TIOCGPGRP") == std::string::npos) --end;
  ASSERT_GT(end, 0u) << "no foreground test at the end of the traced run";
  ProgramOptions options = this->options();
  options.command =
      underStrace("/dev/null", {"-e", "inject=ioctl:error=EIO:when=" + std::to_string(end) + "+"}, {programPath()});
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  session.send("\x1b");
  expectExitStatus(session, 1);
  EXPECT_TRUE(showsCredit(session.screen()));
  EXPECT_NE(session.output().find("nightcisterns-ad: cannot set the mode of the terminal: Input/output error"),
            std::string::npos)
      << session.output();
}

// Whether the program runs with the sanitizers' runtime, which probes memory by
// writing it to a pipe: those writes come before the program's own.
#if defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// A write that the terminal takes nothing of (strace makes the title's return 0):
// a failure with a message and status 1, not a loop of writes.
TEST_P(Owner, AWriteThatTakesNothingEndsItWithAMessage) {
  if (const auto why = straceUnavailable()) GTEST_SKIP() << *why;
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own writes would take the injected one";
  ProgramOptions options = this->options();
  options.command = underStrace("/dev/null", {"-e", "inject=write:retval=0:when=1"}, {programPath()});
  PtySession session(options);
  expectExitStatus(session, 1);
  EXPECT_NE(session.output().find("nightcisterns-ad: cannot write to the terminal: Input/output error"),
            std::string::npos)
      << session.output();
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

// Every way out, for each family: the terminal as found, the cursor where the normal
// end would leave it (below the picture), no CAN where a terminal shows it, and
// nothing at all sent when nothing had been drawn.
struct WayOut {
  const char* name;
  void (*prepare)(ProgramOptions&);
  void (*leave)(PtySession&);  // ends the program, or stops it, and checks how
  int cursorRow;               // 0: it ends before drawing, and sends nothing
  int cursorColumn;
};

void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

void asIs(ProgramOptions&) {}

void untilTheFade(PtySession& session) {
  session.send("\x1b");
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return screen.rowText(1, 1, 7) == U"artwork"; }));
}

const WayOut kWaysOut[] = {
    {"Escape", asIs,
     [](PtySession& session) {
       session.send("\x1b");
       expectExitStatus(session, 0);
     },
     2, 1},
    {"SigtermDuringTheMarquee", asIs,
     [](PtySession& session) {
       kill(session.pid(), SIGTERM);
       expectDiedBy(session, SIGTERM);
     },
     21, 1},
    {"SighupDuringTheMarquee", asIs,
     [](PtySession& session) {
       kill(session.pid(), SIGHUP);
       expectDiedBy(session, SIGHUP);
     },
     21, 1},
    {"SigintDuringTheFade", asIs,
     [](PtySession& session) {
       untilTheFade(session);
       kill(session.pid(), SIGINT);
       expectDiedBy(session, SIGINT);
     },
     2, 1},
    {"SigtstpDuringTheMarquee", [](ProgramOptions& options) { options.jobControl = true; },
     [](PtySession& session) {
       kill(session.pid(), SIGTSTP);
       ASSERT_TRUE(session.waitForStop());
       session.drain(50ms);
     },
     21, 1},
    {"EndOfRedirectedInput", [](ProgramOptions& options) { options.inputFile = "ab"; },
     [](PtySession& session) { expectExitStatus(session, 0); }, 21, 1},
    {"ClosedOutputPipe", [](ProgramOptions& options) { options.output = ProgramOptions::Output::kClosedPipe; },
     [](PtySession& session) { expectDiedBy(session, SIGPIPE); }, 0, 0},
    {"FullDisk", [](ProgramOptions& options) { options.output = ProgramOptions::Output::kFullDisk; },
     [](PtySession& session) { expectExitStatus(session, 1); }, 0, 0},
};

class EveryWayOut : public testing::TestWithParam<std::tuple<Family, WayOut>> {};

TEST_P(EveryWayOut, LeavesTheTerminalAsFoundWithTheCursorBelowThePicture) {
  const auto& [family, way] = GetParam();
  ProgramOptions options = optionsFor(family);
  way.prepare(options);
  PtySession session(options);
  if (way.cursorRow > 0 && !options.inputFile) {
    ASSERT_TRUE(session.waitUntil(marqueeMoving));
  }
  way.leave(session);
  if (HasFatalFailure()) return;
  expectNoCancel(session, family);
  if (way.cursorRow > 0) {
    expectCursorAt(session, way.cursorRow, way.cursorColumn);
  } else {
    EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << "it sent a sequence before drawing anything";
    EXPECT_EQ(session.output().find('\x18'), std::string::npos) << "it sent CAN before drawing anything";
  }
  expectTerminalGivenBack(session);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, EveryWayOut,
                         testing::Combine(testing::ValuesIn(kFamilies), testing::ValuesIn(kWaysOut)),
                         [](const testing::TestParamInfo<std::tuple<Family, WayOut>>& test) {
                           return std::string(std::get<0>(test.param).name) + std::get<1>(test.param).name;
                         });

// With keys from a pipe the terminal keeps its signal keys; one the user changes
// while the program is stopped (stty intr ^X) is the one that works once it goes on:
// its own mode is made afresh from the user's, not kept from before.
TEST_P(Owner, WithInputAWaitingPipeTheInterruptKeySetWhileStoppedIsTheOneThatEndsIt) {
  ProgramOptions options = this->options();
  options.inputPipe = true;
  options.jobControl = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }));
  kill(session.pid(), SIGTSTP);
  ASSERT_TRUE(session.waitForStop());
  termios users = session.terminalMode();
  users.c_cc[VINTR] = 'X' - '@';
  tcsetattr(session.slaveFd(), TCSANOW, &users);
  session.foregroundJob();
  ASSERT_TRUE(modeIsTheProgramsWithin(session, kPromptly)) << "still the shell's mode after fg";
  session.send("\x03");  // the old interrupt key, a plain character now
  EXPECT_FALSE(session.waitForExit(500ms).has_value()) << "the interrupt key from before the stop ended it";
  session.send("\x18");
  expectDiedBy(session, SIGINT);
  expectCursorAt(session, 21, 1);
  EXPECT_TRUE(session.screen().cursorVisible()) << "the cursor stayed hidden";
  EXPECT_TRUE(sameMode(session.terminalMode(), users)) << "not the user's mode given back";
}

INSTANTIATE_TEST_SUITE_P(WaysOut, Owner, testing::ValuesIn(kFamilies), familyName);

}  // namespace

// ---- the owner asked again after every interruption ----

namespace {

using namespace std::chrono_literals;

// A stop that comes while a drawing waits in write on a stalled terminal; the shell
// then continues the job behind it (bg): nothing more of that drawing may reach the
// shell's terminal, and after fg the picture comes back whole.
struct BlockedDrawing {
  const char* name;
  bool title;  // the title's write, or a frame's
};

void PrintTo(const BlockedDrawing& c, std::ostream* out) { *out << c.name; }

const BlockedDrawing kBlockedDrawings[] = {{"Title", true}, {"Frame", false}};

class StopDuringABlockedWrite : public testing::TestWithParam<BlockedDrawing> {};

TEST_P(StopDuringABlockedWrite, ThenBgWritesNothingMoreAndFgRepaints) {
  ProgramOptions options;
  options.jobControl = true;
  options.stalledAtStart = GetParam().title;
  PtySession session(options);
  if (!GetParam().title) {
    ASSERT_TRUE(session.waitUntil(marqueeMoving));
    session.stall(true);
  }
  if (!waitForSystemCall(session.pid(), SYS_write)) GTEST_SKIP() << "the drawing never came to wait in write";
  kill(session.pid(), SIGTSTP);
  ASSERT_TRUE(session.waitForStop());
  session.stall(false);
  session.drain(100ms);
  ASSERT_NO_FATAL_FAILURE(expectBgLeavesTheTerminalAlone(session));
  session.feedLater("\x1b[2J\x1b[H$ fg\r\n");
  session.foregroundJob();
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }))
      << "not repainted after fg";
  EXPECT_TRUE(modeIsTheProgramsWithin(session, kPromptly));
  expectEscapeEndsIt(session);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, StopDuringABlockedWrite, testing::ValuesIn(kBlockedDrawings),
                         [](const testing::TestParamInfo<BlockedDrawing>& test) { return test.param.name; });

// With standard input a pipe that brings nothing, the program waits on it with no
// end: a resize or a continue that came while it was drawing must still be seen to.
TEST(WaysOut, AResizeDuringAStalledTitleIsRepaintedWhileInputIsAWaitingPipe) {
  ProgramOptions options;
  options.inputPipe = true;
  options.stalledAtStart = true;
  PtySession session(options);
  if (!waitForSystemCall(session.pid(), SYS_write)) GTEST_SKIP() << "the title never came to wait in write";
  session.resize(12, 40);
  session.stall(false);
  EXPECT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }))
      << "not repainted at 40 x 12";
  session.drain(100ms);
  EXPECT_TRUE(showsLogo(session.screen()));
  EXPECT_EQ(session.screen().scrolledLines(), 0) << "drawn for 80 x 25 on 40 x 12";
}

TEST(WaysOut, AStopDuringAStalledTitleThenFgTakesTheModeAgainWhileInputIsAWaitingPipe) {
  ProgramOptions options;
  options.inputPipe = true;
  options.jobControl = true;
  options.stalledAtStart = true;
  PtySession session(options);
  if (!waitForSystemCall(session.pid(), SYS_write)) GTEST_SKIP() << "the title never came to wait in write";
  kill(session.pid(), SIGTSTP);
  ASSERT_TRUE(session.waitForStop());
  session.stall(false);
  session.feedLater("\x1b[2J\x1b[H$ fg\r\n");
  session.foregroundJob();
  EXPECT_TRUE(modeIsTheProgramsWithin(session, kPromptly)) << "still the shell's mode after fg";
  EXPECT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }));
  EXPECT_FALSE(session.screen().cursorVisible());
  session.closeInput();
  expectExitStatus(session, 0);
  expectTerminalGivenBack(session);
}

// Standard output's reader goes away with SIGPIPE ignored: the write fails, and the
// program gives the terminal back, which a stalled terminal makes slow; a SIGTERM
// that comes meanwhile must not cut that short.
TEST(WaysOut, ASignalDuringTheRestoreOfAFailureCannotCutItShort) {
  ProgramOptions options;
  options.output = ProgramOptions::Output::kPipe;
  options.ignoredSignals = {SIGPIPE};
  PtySession session(options);
  // The text goes to the pipe; the terminal gets the rest of the drawing.
  ASSERT_TRUE(session.waitUntil([&](const VtermScreen&) { return !session.output().empty(); }));
  session.drain(300ms);
  session.closeOutputReader();
  session.stall(true);
  // The next frame's write fails; the restore waits for the terminal to take its bytes.
  if (!waitForSystemCall(session.pid(), SYS_clock_nanosleep)) GTEST_SKIP() << "the restore was not seen waiting";
  kill(session.pid(), SIGTERM);
  std::this_thread::sleep_for(150ms);
  session.stall(false);
  const auto status = session.waitForExit(kPromptly);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode())) << "the input mode was not put back";
  EXPECT_TRUE(session.screen().cursorVisible());
  ASSERT_TRUE(WIFEXITED(*status)) << "died by " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(session.output().find("nightcisterns-ad: cannot write to the standard output: Broken pipe"),
            std::string::npos);
}

// As the first process of a PID namespace (a container without an init), the
// kernel drops the signal the handler raises again: the program must still end.
TEST(WaysOut, AsTheFirstProcessOfAPidNamespaceASignalStillEndsIt) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  if (std::system("/usr/bin/unshare --pid --fork --map-root-user /bin/true > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no PID namespace may be made here";
  ProgramOptions options;
  options.command = {"/usr/bin/unshare", "--pid", "--fork", "--map-root-user", programPath()};
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  std::ifstream children("/proc/" + std::to_string(session.pid()) + "/task/" + std::to_string(session.pid()) +
                         "/children");
  pid_t program = 0;
  ASSERT_TRUE(children >> program) << "unshare's child not found";
  kill(program, SIGTERM);
  const auto status = session.waitForExit(kPromptly);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
  expectTerminalGivenBack(session);
}

}  // namespace
