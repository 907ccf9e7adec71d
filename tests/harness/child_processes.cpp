/*
 * Finds, waits for and kills the processes a test starts, reading the process tree from /proc.
 * Once guardTestProcess has made this process the subreaper, orphans become its children, so
 * descendants still finds them and waitpid can reap them. Both ending functions repeat kill and
 * reap, because a process may fork while the signal is on its way.
 */
#include "tests/harness/child_processes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;
// Bounds the kill loops, so a process that cannot die, such as one stuck in the kernel, does not
// hang the test run.
constexpr auto kReapLimit = std::chrono::seconds(5);

// The children of one process, from each of its threads.
void childrenOf(pid_t pid, std::vector<pid_t>& found) {
  // A process already gone then gives an empty listing instead of an exception.
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;)
      if (std::find(found.begin(), found.end(), child) == found.end()) found.push_back(child);
  }
}

// The process group of a process, from /proc/<pid>/stat; 0 if it is gone.
pid_t groupOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The name may itself hold spaces and parentheses, so fields are counted from the last one: in
  // "42 (a) b) S 7 42" the text two past it gives state S, parent 7, group 42.
  const std::size_t name = line.rfind(')');
  if (name == std::string::npos) return 0;
  std::istringstream fields(line.substr(name + 2));
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
  fields >> state >> parent >> group;
  return group;
}

}  // namespace

std::optional<int> waitForLeader(pid_t leader, OwnedGroup& group, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(leader, &status, WNOHANG) == leader) {
      // Once reaped, the pid may be given to another process, so the group is marked at once and
      // endGroup skips its kill and wait by that pid.
      group.reaped();
      return status;
    }
    // Tested after the poll, so even a limit of zero looks once.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t name = line.rfind(')');
  // A zombie keeps its /proc entry until it is reaped, so the state letter decides, not the
  // entry's presence.
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z' && line[name + 2] != 'X';
}

void becomeTestChild(pid_t parent, bool ownSession) {
  // The setting outlasts an ordinary execve but is not passed on by fork; grandchildren are left
  // to the kills by group and by descent.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(126);  // the parent went before the line above
  if (ownSession) setsid();
}

void closeDescriptorsAbove(int lastKept) { close_range(static_cast<unsigned>(lastKept) + 1, ~0U, 0); }

void execWith(const std::vector<std::string>& words, const std::vector<std::string>& environment, int lastKept) {
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  closeDescriptorsAbove(lastKept);
  // The path is used as given, without a PATH search, so words must hold at least that one entry.
  execve(words[0].c_str(), argv.data(), envp.data());
  // Reached only when execve failed; _exit skips the exit handlers and buffered output copied from
  // the parent.
  _exit(127);
}

void endGroup(pid_t leader, bool reaped) {
  if (leader <= 1) return;  // never kill(-1)
  if (!reaped) {
    kill(leader, SIGKILL);  // in case it had not made its group yet
    waitpid(leader, nullptr, 0);
  }
  // Until no process of the group runs: one may have forked as the kill came. Those
  // whose parent went are this process's own, and reaped here.
  const auto deadline = Clock::now() + kReapLimit;
  while (kill(-leader, SIGKILL) == 0 && Clock::now() < deadline) {
    while (waitpid(-leader, nullptr, WNOHANG) > 0) {
    }
    const std::vector<pid_t> all = descendants();
    // Zombies still count as group members for kill, so its success alone would keep the loop
    // going when another process has yet to reap them.
    if (std::none_of(all.begin(), all.end(), [&](pid_t pid) { return groupOf(pid) == leader && runs(pid); })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<pid_t> descendants() {
  std::vector<pid_t> found;
  childrenOf(getpid(), found);
  // The list grows while it is walked: children 10 and 11 are found first, then 12 below 10. An
  // index stays valid when push_back moves the storage.
  for (std::size_t index = 0; index < found.size(); ++index) childrenOf(found[index], found);
  return found;
}

std::string nameOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::string endDescendants() {
  std::string running;
  // Noted before the first kill, as killed processes no longer count as running; the result reads
  // like "sleep[41] cat[42]".
  for (const pid_t pid : descendants())
    if (runs(pid)) {
      if (!running.empty()) running += ' ';
      running += nameOf(pid);
      running += '[';
      running += std::to_string(pid);
      running += ']';
    }
  const auto deadline = Clock::now() + kReapLimit;
  for (;;) {
    // Listed anew each round, zombies included, so the loop ends early only after a round that
    // found nothing left.
    const std::vector<pid_t> left = descendants();
    for (const pid_t pid : left) kill(pid, SIGKILL);
    // Takes the status of any child, so a later waitpid for one of them finds nothing.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (left.empty() || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return running;
}

void guardTestProcess() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Only marks the descriptors: they stay usable here and close in a child at its exec.
  close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
}
