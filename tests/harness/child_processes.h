// Every process a test starts is the test's to end: it dies with the test process,
// runs in a session of its own (so that what it sends to its group reaches no other
// test and not the runner), and inherits no descriptor of the runner.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// In a child just forked from `parent`: it is killed when the parent goes, and it
// leads a session and process group of its own unless `ownSession` is false.
void becomeTestChild(pid_t parent, bool ownSession = true);
// In a child just before exec: descriptors above `lastKept` are closed.
void closeDescriptorsAbove(int lastKept);
// In a child the test forked: runs `words` with only this environment and nothing of
// the runner's open above `lastKept`; status 127 when it cannot.
[[noreturn]] void execWith(const std::vector<std::string>& words, const std::vector<std::string>& environment,
                           int lastKept = STDERR_FILENO);
// Kills the process group a test made, then reaps its leader, a child of ours,
// unless it was reaped already.
void endGroup(pid_t leader, bool reaped = false);
// A process group the test made, ended and reaped when the owner goes, however the
// test ends.
class OwnedGroup {
 public:
  explicit OwnedGroup(pid_t leader = -1) : leader_(leader) {}
  ~OwnedGroup() { endGroup(leader_, reaped_); }
  OwnedGroup(const OwnedGroup&) = delete;
  OwnedGroup& operator=(const OwnedGroup&) = delete;
  void own(pid_t leader) { leader_ = leader; }
  // The leader was reaped already: its group's other processes are still ended.
  void reaped() { reaped_ = true; }

 private:
  pid_t leader_;
  bool reaped_ = false;
};
// Waits up to `limit` for `group`'s leader, the child `leader`, to end: its status
// as waitpid reports it, the leader then marked reaped; nothing while it runs on.
std::optional<int> waitForLeader(pid_t leader, OwnedGroup& group, std::chrono::milliseconds limit);
// Whether a process runs: it exists and is not a zombie waiting to be reaped.
bool runs(pid_t pid);
// Every process descended from this one, now.
std::vector<pid_t> descendants();
// Kills every process descended from this one and reaps them (this process is their
// subreaper, so those orphaned meanwhile come back to it); those that still ran, as
// names and process ids, or nothing.
std::string endDescendants();
// Makes this process the subreaper of all it starts, and what it inherited above
// standard error close on exec: the test programs call it once at the start.
void guardTestProcess();
