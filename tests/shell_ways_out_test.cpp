// The ways out as a user meets them: the program typed at an interactive bash or
// dash in a real pseudo-terminal, the job's state and status asked of the shell,
// the terminal's mode compared at the shell's prompt, the screen read by libvterm.
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

#include <gtest/gtest.h>

#include "advert/marquee.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/shell_session.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kProgram = "nightcisterns-ad";
constexpr std::string_view kOrphanMessage =
    "nightcisterns-ad: cannot wait for the terminal: no shell can bring this job back to the foreground";

struct Shell {
  const char* name;
  const char* path;
};

void PrintTo(const Shell& shell, std::ostream* out) { *out << shell.name; }

const Shell kShells[] = {{"Bash", "/bin/bash"}, {"Dash", "/bin/dash"}};

// A session at its first prompt, with the mode the shell keeps there.
class ShellWay {
 public:
  explicit ShellWay(const Shell& shell) : session_(shell.path), bash_(std::string_view(shell.path).ends_with("bash")) {
    ready_ = session_.waitForPrompts(1);
    session_.drain(100ms);
    before_ = session_.mode();
  }
  ShellSession& session() { return session_; }
  bool ready() const { return ready_; }
  bool isBash() const { return bash_; }
  const termios& modeBefore() const { return before_; }

  // Types a line and waits for the prompt that follows it.
  bool runToPrompt(std::string_view line, std::chrono::milliseconds limit = 10s) {
    const int prompts = session_.prompts();
    session_.run(line);
    const bool shown = session_.waitForPrompts(prompts + 1, limit);
    session_.drain(100ms);
    return shown;
  }
  // The status the shell reports for the last command.
  int lastStatus() {
    const std::size_t from = session_.output().size();
    runToPrompt("echo status=$?");
    // The typed line's echo says "status=$?"; the answer has digits.
    const std::string& output = session_.output();
    for (std::size_t at = output.find("status=", from); at != std::string::npos; at = output.find("status=", at + 1))
      if (std::isdigit(static_cast<unsigned char>(output[at + 7]))) return std::atoi(output.c_str() + at + 7);
    return -1;
  }

 private:
  ShellSession session_;
  bool bash_;
  bool ready_ = false;
  termios before_{};
};

bool marqueeMovingOn(const ShellSession& session) { return marqueeMoving(session.screen()); }

// What came after the last prompt besides the shell's own bracketed-paste switches:
// nothing of the program's may be drawn there.
std::string afterLastPrompt(const ShellSession& session) {
  std::string after = session.output().substr(session.lastPrompt() + kShellPrompt.size());
  for (const std::string_view own : {"\x1b[?2004h", "\x1b[?2004l"})
    for (std::size_t at = after.find(own); at != std::string::npos; at = after.find(own)) after.erase(at, own.size());
  return after;
}

// What a way leaves unchecked, and why.
struct Unchecked {
  bool mode = false;     // the shell took the program's mode for its own before the program could see
  bool restore = false;  // the program had to stop writing before it could give back the cursor and colours
};

// The end every way must come to: the mode as at the first prompt (or as the user
// set it), nothing drawn after the prompt, no process left, the cursor shown and the
// prompt in the terminal's own colours.
void expectLeftAsFound(ShellWay& way, const termios& expected, Unchecked unchecked = {}) {
  ShellSession& session = way.session();
  session.drain(300ms);
  if (!unchecked.mode) {
    EXPECT_TRUE(sameMode(session.mode(), expected)) << "the terminal's mode is not the user's";
  }
  const std::string after = afterLastPrompt(session);
  EXPECT_EQ(after.find('\x1b'), std::string::npos) << "drawn after the prompt";
  EXPECT_TRUE(session.others().empty()) << "a process is left";
  if (unchecked.restore) return;
  EXPECT_TRUE(session.screen().cursorVisible()) << "the cursor is hidden";
  const int row = session.screen().cursorRow();
  for (int column = 1; column <= static_cast<int>(kShellPrompt.size()); ++column) {
    const ShownCell cell = session.screen().cell(row, column);
    if (cell.foreground != -1 || cell.background != -1 || cell.bold) {
      ADD_FAILURE() << "the prompt is not in the terminal's own colours from column " << column << ": foreground "
                    << cell.foreground << ", background " << cell.background << (cell.bold ? ", bold" : "");
      break;
    }
  }
}

// Runs the program in the foreground until the marquee moves; its pid.
std::optional<pid_t> startInForeground(ShellWay& way, std::string_view line) {
  way.session().run(line);
  const auto pid = way.session().findProcess(kProgram);
  if (!pid || !way.session().waitUntil([&] { return marqueeMovingOn(way.session()); })) return std::nullopt;
  return pid;
}

// Each way: what the user types and does, then what it must come to.
struct Way {
  const char* name;
  void (*leave)(ShellWay& way);
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

// An ending signal while the job waits for the terminal: timeout's group is not the
// terminal's, the program stops to wait, and timeout's SIGTERM must still end it.
void timeoutInAScript(ShellWay& way) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(way.runToPrompt("sh -c 'timeout 2 nightcisterns-ad; echo rc=$?'", 20s)) << "the script never ended";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_NE(way.session().output().find("rc=124\r\n"), std::string::npos) << "not ended by timeout";
  expectLeftAsFound(way, way.modeBefore());
}

// Started in the background it stops for the terminal; kill, then bg, ends it.
void killedWhileWaitingInTheBackground(ShellWay& way) {
  ASSERT_TRUE(way.runToPrompt("nightcisterns-ad &"));
  const auto pid = way.session().findProcess(kProgram);
  ASSERT_TRUE(pid);
  ASSERT_TRUE(waitForProcessState(*pid, 'T', 10s)) << "it did not stop for the terminal";
  ASSERT_TRUE(way.runToPrompt("kill $!; bg 2>/dev/null; wait $!; echo rc=$?"));
  EXPECT_NE(way.session().output().find("rc=143\r\n"), std::string::npos) << "not ended by SIGTERM";
  expectLeftAsFound(way, way.modeBefore());
}

// Stopped from the terminal's side, killed, continued in the background.
void killedAfterAStop(ShellWay& way) {
  const auto pid = startInForeground(way, "nightcisterns-ad");
  ASSERT_TRUE(pid);
  const int prompts = way.session().prompts();
  kill(*pid, SIGTSTP);
  ASSERT_TRUE(way.session().waitForPrompts(prompts + 1)) << "the shell did not see it stop";
  ASSERT_TRUE(way.runToPrompt("kill %1; bg %1 2>/dev/null; wait " + std::to_string(*pid) + "; echo rc=$?"));
  EXPECT_NE(way.session().output().find("rc=143\r\n"), std::string::npos) << "not ended by SIGTERM";
  expectLeftAsFound(way, way.modeBefore());
}

// An orphaned job ends at once, with a message and status 1; it is the test's
// child by then, so the test reads its status.
void expectEndedOutOfReach(ShellWay& way, pid_t pid) {
  const auto status = way.session().reapOrphan(pid);
  ASSERT_TRUE(status) << "the program lingers";
  ASSERT_TRUE(WIFEXITED(*status)) << "died by " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(way.session().output().find(kOrphanMessage), std::string::npos);
  way.runToPrompt("");
}

// The script that ran it ends: the shell takes the terminal back without a stop,
// and the job, orphaned, can never have it again. It draws nothing more once it is
// not in the foreground, but shows the cursor and resets the colours; bash takes the
// mode it finds when a job ends normally as its own, before the program can see that
// it lost the terminal.
void losesTheTerminalWithoutAStop(ShellWay& way, bool shellKeepsTheMode) {
  const int prompts = way.session().prompts();
  way.session().run("sh -c 'nightcisterns-ad < /dev/tty & sleep 2'");
  const auto pid = way.session().findProcess(kProgram);
  ASSERT_TRUE(pid);
  ASSERT_TRUE(way.session().waitForPrompts(prompts + 1)) << "the script did not end";
  expectEndedOutOfReach(way, *pid);
  expectLeftAsFound(way, way.modeBefore(), {.mode = shellKeepsTheMode});
}

// The pid a line prints as "pid=N".
std::optional<pid_t> printedPid(const ShellSession& session, std::size_t from) {
  const std::string& output = session.output();
  for (std::size_t at = output.find("pid=", from); at != std::string::npos; at = output.find("pid=", at + 1))
    if (std::isdigit(static_cast<unsigned char>(output[at + 4]))) return std::atoi(output.c_str() + at + 4);
  return std::nullopt;
}

// Orphaned before it starts: its script has ended, no shell can bring it back.
void orphanedAtTheStart(ShellWay& way) {
  const std::size_t from = way.session().output().size();
  ASSERT_TRUE(way.runToPrompt("sh -c '(sleep 1; exec nightcisterns-ad) & echo pid=$!'"));
  const auto pid = printedPid(way.session(), from);
  ASSERT_TRUE(pid);
  expectEndedOutOfReach(way, *pid);
  expectLeftAsFound(way, way.modeBefore());
}

// The terminal holds its output (Ctrl+S; with standard input a pipe flow control
// stays on) when SIGTERM comes; the restore must reach the terminal by Ctrl+Q.
void termWhileTheUserHoldsTheOutput(ShellWay& way) {
  const auto pid = startInForeground(way, "yes | nightcisterns-ad");
  ASSERT_TRUE(pid);
  const int prompts = way.session().prompts();
  way.session().type("\x13");
  way.session().drain(300ms);  // a frame now waits in write
  kill(*pid, SIGTERM);
  ASSERT_TRUE(way.session().waitUntil([&] { return way.session().ended(*pid); }, 5s)) << "SIGTERM did not end it";
  way.session().drain(300ms);
  way.session().type("\x11");
  ASSERT_TRUE(way.session().waitForPrompts(prompts + 1));
  way.session().drain(100ms);
  EXPECT_EQ(way.lastStatus(), 128 + SIGTERM);
  expectLeftAsFound(way, way.modeBefore());
}

// The stopped job brought back with fg, repainted, and ended by Escape.
void bringBackAndEscape(ShellWay& way) {
  const int stopped = way.session().prompts();
  way.session().run("fg");
  ASSERT_TRUE(way.session().waitUntil([&] { return showsLogo(way.session().screen()); })) << "not repainted";
  way.session().type("\x1b");
  ASSERT_TRUE(way.session().waitForPrompts(stopped + 1));
  way.session().drain(100ms);
  EXPECT_EQ(way.lastStatus(), 0);
}

// A terminal that reads nothing (its output stopped) when a signal comes.
void stalledAtSignal(ShellWay& way, int signal) {
  const auto pid = startInForeground(way, "nightcisterns-ad");
  ASSERT_TRUE(pid);
  const int prompts = way.session().prompts();
  way.session().stall(true);
  way.session().drain(300ms);
  kill(*pid, signal);
  way.session().drain(1s);
  way.session().stall(false);
  ASSERT_TRUE(way.session().waitForPrompts(prompts + 1));
  if (signal == SIGTSTP) {
    way.session().drain(100ms);
    EXPECT_TRUE(way.session().screen().cursorVisible()) << "the cursor is hidden at the stop";
    bringBackAndEscape(way);
  } else {
    EXPECT_EQ(way.lastStatus(), 128 + signal);
  }
  expectLeftAsFound(way, way.modeBefore());
}

// Stopped, the user changes the mode with stty; brought back, then Escape: the
// user's mode is what the terminal keeps.
void modeChangedWhileStopped(ShellWay& way, std::string_view change) {
  const auto pid = startInForeground(way, "nightcisterns-ad");
  ASSERT_TRUE(pid);
  const int prompts = way.session().prompts();
  kill(*pid, SIGTSTP);
  ASSERT_TRUE(way.session().waitForPrompts(prompts + 1)) << "the shell did not see it stop";
  ASSERT_TRUE(way.runToPrompt("stty " + std::string(change)));
  const termios users = way.session().mode();
  ASSERT_FALSE(sameMode(users, way.modeBefore())) << "stty changed nothing";
  bringBackAndEscape(way);
  expectLeftAsFound(way, users);
}

// The script around it is killed from outside: the shell takes the terminal back,
// and the job, orphaned, ends with the cursor shown and the colours reset.
void wrapperKilled(ShellWay& way) {
  const std::size_t from = way.session().output().size();
  way.session().run("sh -c 'echo pid=$$; nightcisterns-ad; echo after'");
  const auto pid = way.session().findProcess(kProgram);
  ASSERT_TRUE(pid);
  ASSERT_TRUE(way.session().waitUntil([&] { return marqueeMovingOn(way.session()); })) << "no marquee";
  const auto wrapper = printedPid(way.session(), from);
  ASSERT_TRUE(wrapper);
  kill(*wrapper, SIGKILL);
  expectEndedOutOfReach(way, *pid);
  expectLeftAsFound(way, way.modeBefore());
}

// A command run to completion outside the session, while the session is read.
void runOutside(ShellWay& way, const std::string& command) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    _exit(127);
  }
  int status = -1;
  ASSERT_TRUE(way.session().waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 10s));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << ": status " << status;
}

// A setting changed from another terminal while the program runs, then a continue:
// the mode it finds is its own with one change, which joins the mode given back,
// while its own settings do not; Escape leaves the user's mode and the new erase key.
void outsideSttyThenContinue(ShellWay& way) {
  const auto pid = startInForeground(way, "nightcisterns-ad");
  ASSERT_TRUE(pid);
  const int prompts = way.session().prompts();
  ASSERT_NO_FATAL_FAILURE(runOutside(way, "stty -F " + way.session().terminalName() + " erase ^H"));
  kill(*pid, SIGCONT);
  ASSERT_TRUE(way.session().waitUntil([&] { return showsLogo(way.session().screen()); })) << "not repainted";
  way.session().type("\x1b");
  ASSERT_TRUE(way.session().waitForPrompts(prompts + 1));
  way.session().drain(100ms);
  EXPECT_EQ(way.lastStatus(), 0);
  termios expected = way.modeBefore();
  expected.c_cc[VERASE] = '\b';
  expectLeftAsFound(way, expected);
}

const Way kWays[] = {
    {"TimeoutInAScript", timeoutInAScript},
    {"KilledWhileWaitingInTheBackground", killedWhileWaitingInTheBackground},
    {"KilledAfterAStop", killedAfterAStop},
    {"LosesTheTerminalWithoutAStop", [](ShellWay& way) { losesTheTerminalWithoutAStop(way, way.isBash()); }},
    {"OrphanedAtTheStart", orphanedAtTheStart},
    {"TermWhileTheUserHoldsTheOutput", termWhileTheUserHoldsTheOutput},
    {"TermWhileStalled", [](ShellWay& way) { stalledAtSignal(way, SIGTERM); }},
    {"TstpWhileStalled", [](ShellWay& way) { stalledAtSignal(way, SIGTSTP); }},
    {"FlowControlOffWhileStopped", [](ShellWay& way) { modeChangedWhileStopped(way, "-ixon"); }},
    {"InterruptKeyChangedWhileStopped", [](ShellWay& way) { modeChangedWhileStopped(way, "intr ^K"); }},
    {"ControlEchoOffWhileStopped", [](ShellWay& way) { modeChangedWhileStopped(way, "-echoctl"); }},
    {"WrapperKilledFromOutside", wrapperKilled},
    {"EraseKeyChangedFromOutsideThenContinued", outsideSttyThenContinue},
};

class WayOutOfAShell : public testing::TestWithParam<std::tuple<Shell, Way>> {};

TEST_P(WayOutOfAShell, EndsAsTheUserExpectsAndLeavesTheTerminalAsFound) {
  const auto& [shell, wayOut] = GetParam();
  if (!shellInstalled(shell.path)) GTEST_SKIP() << shell.path << " is not installed";
  ShellWay way(shell);
  ASSERT_TRUE(way.ready()) << "no prompt from " << shell.path;
  wayOut.leave(way);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, WayOutOfAShell,
                         testing::Combine(testing::ValuesIn(kShells), testing::ValuesIn(kWays)),
                         [](const testing::TestParamInfo<std::tuple<Shell, Way>>& test) {
                           return std::string(std::get<0>(test.param).name) + std::get<1>(test.param).name;
                         });

}  // namespace
