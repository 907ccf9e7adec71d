// The harness itself: a test that fails, or runs out of its time, or whose test
// program is killed, leaves no process behind; a program that signals its own group
// reaches no other process; no descriptor of the runner reaches a program.
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness/child_processes.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/scratch_folder.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

struct ChildRun {
  std::optional<int> status;
  std::string output;
  std::vector<pid_t> started;  // what its test had started, as it noted them
};

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs one test of harness_child in a test program of its own, with this watchdog
// (0: none); killed with SIGKILL once its processes have started, when asked, as a
// runner's timeout kills.
ChildRun runChild(const std::string& test, int seconds, bool killOnceStarted = false) {
  const ScratchFolder scratch;
  const std::string pids = scratch.file("pids");
  const std::string output = scratch.file("output");
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable(*entry);
    if (!variable.starts_with("NIGHTCISTERNS_TEST_SECONDS=") && !variable.starts_with("NIGHTCISTERNS_HARNESS_PIDS="))
      environment.emplace_back(variable);
  }
  environment.push_back("NIGHTCISTERNS_TEST_SECONDS=" + std::to_string(seconds));
  environment.push_back("NIGHTCISTERNS_HARNESS_PIDS=" + pids);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = NIGHTCISTERNS_HARNESS_CHILD;
  std::string filter = "--gtest_filter=HarnessChild.";
  filter += test;
  char* argv[] = {program.data(), filter.data(), nullptr};
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    becomeTestChild(parent);
    const int log = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    closeDescriptorsAbove(STDERR_FILENO);
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  ChildRun run;
  const auto deadline = SteadyClock::now() + 60s;
  bool killed = false;
  while (!run.status && SteadyClock::now() < deadline) {
    if (killOnceStarted && !killed && exists(pids)) killed = kill(child, SIGKILL) == 0;
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child)
      run.status = status;
    else
      std::this_thread::sleep_for(10ms);
  }
  if (!run.status) endGroup(child);
  std::ifstream noted(pids);
  for (pid_t pid = 0; noted >> pid;) run.started.push_back(pid);
  std::ifstream said(output);
  run.output.assign(std::istreambuf_iterator<char>(said), std::istreambuf_iterator<char>());
  return run;
}

// An orphan comes back to this program, the subreaper, and is reaped here.
bool stillRuns(pid_t pid) {
  waitpid(pid, nullptr, WNOHANG);
  return runs(pid);
}

// Every process the child run's test started is gone, soon after the run ended.
void expectAllGone(const ChildRun& run) {
  ASSERT_FALSE(run.started.empty()) << "the child run noted no process\n" << run.output;
  const auto deadline = SteadyClock::now() + 3s;
  for (const pid_t pid : run.started) {
    while (stillRuns(pid) && SteadyClock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(stillRuns(pid)) << "process " << pid << " still runs\n" << run.output;
  }
}

TEST(Harness, AFailingTestLeavesNoProcessBehind) {
  const ChildRun run = runChild("FailsWithItsProcessesRunning", 0);
  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 1) << run.output;
  EXPECT_NE(run.output.find("on purpose"), std::string::npos) << run.output;
  EXPECT_GE(run.started.size(), 6u) << "three programs, a shell and two of its children\n" << run.output;
  expectAllGone(run);
}

TEST(Harness, ATestThatRunsOutOfTimeLeavesNoProcessBehind) {
  const ChildRun run = runChild("HangsWithItsProcessesRunning", 3);
  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 1) << run.output;
  EXPECT_NE(run.output.find("HarnessChild.HangsWithItsProcessesRunning ran out of its 3 s"), std::string::npos)
      << run.output;
  expectAllGone(run);
}

// Killed as a runner's timeout kills: every process still dies with its parent.
TEST(Harness, ATestProgramKilledLeavesNoProgramBehind) {
  const ChildRun run = runChild("HangsWithItsProgramsRunning", 0, true);
  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_TRUE(WIFSIGNALED(*run.status) && WTERMSIG(*run.status) == SIGKILL) << run.output;
  expectAllGone(run);
}

volatile sig_atomic_t heard = 0;

// A program that continues its own group, as a stopped job's shell would, then ends
// it by a signal, and a second one that would repaint on a continue: neither the
// runner nor the second program hears either.
TEST(Harness, AProgramThatSignalsItsGroupReachesNoOtherProcess) {
  struct sigaction counting {};
  counting.sa_handler = [](int) { heard = heard + 1; };
  struct sigaction beforeContinue {};
  struct sigaction beforeUser {};
  sigaction(SIGCONT, &counting, &beforeContinue);
  sigaction(SIGUSR1, &counting, &beforeUser);
  heard = 0;
  ProgramOptions listener;
  listener.command = {"/bin/sh", "-c", "trap 'echo reached' CONT USR1; echo ready; while :; do sleep 0.05; done"};
  PtySession other(listener);
  ASSERT_TRUE(other.waitUntil([&](const VtermScreen&) { return other.output().find("ready") != std::string::npos; }));
  ProgramOptions signaller;
  signaller.command = {"/bin/sh", "-c", "kill -CONT 0; kill -USR1 0"};
  PtySession session(signaller);
  const auto status = session.waitForExit();
  other.drain(300ms);
  sigaction(SIGCONT, &beforeContinue, nullptr);
  sigaction(SIGUSR1, &beforeUser, nullptr);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGUSR1) << "it did not signal its group";
  EXPECT_EQ(heard, 0) << "the runner heard it";
  EXPECT_EQ(other.output().find("reached"), std::string::npos) << "another test's program heard it";
}

TEST(Harness, NoDescriptorOfTheRunnerReachesAProgram) {
  constexpr int kRunnersOwn = 57;  // open in the runner, not close-on-exec
  ASSERT_EQ(dup2(STDERR_FILENO, kRunnersOwn), kRunnersOwn);
  ProgramOptions options;
  options.command = {"/bin/sh", "-c", "cd /proc/$$/fd && echo open: *"};
  PtySession session(options);
  session.waitForExit();
  close(kRunnersOwn);
  EXPECT_NE(session.output().find("open: 0 1 2"), std::string::npos) << session.output();
  EXPECT_EQ(session.output().find(std::to_string(kRunnersOwn)), std::string::npos) << session.output();
}

}  // namespace
