/*
 * Runs a real interactive shell as leader of its own session on a pseudo-terminal, so that tests
 * can type commands and follow the jobs they start. Output gathers in output_, where prompts are
 * counted to tell when a command is done. Jobs are found by scanning /proc for the shell's session
 * number. The test process adopts orphans of that session, which lets reapOrphan collect their
 * status and the destructor clear up what remains.
 */
#include "tests/harness/shell_session.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/harness/pty_session.h"
#include "tests/harness/read_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 25;
constexpr int kColumns = 80;

// One process as /proc/<pid>/stat tells it.
struct ProcessStat {
  std::string name;
  char state = '?';
  pid_t session = -1;
};

// Nothing is returned for a process that has gone, which can happen between listing /proc and
// reading it, so callers check each result.
std::optional<ProcessStat> statOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024] = {};
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return std::nullopt;
  // From the first '(' to the last ')': `7 (a) b) S 1 7 7` gives the name `a) b`, and close + 2
  // points at the 'S'.
  const char* open = std::strchr(text, '(');
  const char* close = std::strrchr(text, ')');  // the name may hold spaces and parentheses
  if (!open || !close || close < open) return std::nullopt;
  ProcessStat stat;
  stat.name.assign(open + 1, close);
  int parent = 0;
  int group = 0;
  int session = 0;
  if (std::sscanf(close + 2, "%c %d %d %d", &stat.state, &parent, &group, &session) != 4) return std::nullopt;
  stat.session = session;
  return stat;
}

std::vector<pid_t> processesOfSession(pid_t session) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not wholly a number, such as `self`.
    if (*end != '\0' || pid <= 0) continue;
    const auto stat = statOf(static_cast<pid_t>(pid));
    if (stat && stat->session == session) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

bool shellInstalled(const std::string& shell) { return access(shell.c_str(), X_OK) == 0; }

ShellSession::ShellSession(const std::string& shell) : screen_(kRows, kColumns), terminal_(kRows, kColumns) {
  // Orphaned descendants now become children of the test instead of init's, and only a parent can
  // wait for them. The setting holds for the whole process and outlasts this object.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (!terminal_.opened()) throw std::runtime_error("openpty failed");
  const std::string path = "PATH=" + folderOf(programPath()) + ":/usr/bin:/bin";
  const std::string prompt = "PS1=" + std::string(kShellPrompt);
  std::vector<std::string> environment = {path,
                                          prompt,
                                          "TERM=xterm-256color",
                                          "LANG=C.UTF-8",
                                          "LC_ALL=C.UTF-8",
                                          "HISTFILE=/dev/null",
                                          "INPUTRC=/dev/null",
                                          "ENV=/dev/null"};
  const bool bash = shell.ends_with("bash");
  std::vector<std::string> words = {shell};
  // Startup files could replace PS1, and the prompts would no longer be found in the output.
  if (bash) words.insert(words.end(), {"--norc", "--noprofile"});
  words.push_back("-i");
  shell_ = fork();
  if (shell_ < 0) throw std::runtime_error("fork failed");
  if (shell_ == 0) {
    // The new session's number is the shell's pid, which is why processesOfSession(shell_) finds
    // its jobs. A session leader without a terminal is also what TIOCSCTTY requires.
    setsid();
    ioctl(terminal_.slave(), TIOCSCTTY, 0);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(terminal_.slave(), fd);
    close(terminal_.master());
    close(terminal_.slave());
    // Signals the runner ignores would stay ignored through execve, in the shell and in its jobs.
    // The calls for SIGKILL and SIGSTOP fail without effect.
    for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    execve(shell.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  fcntl(terminal_.master(), F_SETFL, fcntl(terminal_.master(), F_GETFL) | O_NONBLOCK);
}

ShellSession::~ShellSession() {
  stall(false);
  // The whole session, the shell last so that no job is orphaned on the way.
  for (int round = 0; round < 3; ++round)
    for (const pid_t pid : processesOfSession(shell_))
      if (pid != shell_) kill(pid, SIGKILL);
  kill(shell_, SIGKILL);
  // The shell, and whatever the session left to the test; a process that escaped
  // the session (none here) is not waited for long.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    // Takes any child of the test process, not just this session's, so no other child whose status
    // is still wanted may exist when a ShellSession is destroyed.
    const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped < 0 && errno == ECHILD) break;
    if (reaped == 0) {
      if (Clock::now() >= deadline) break;
      // Again on each idle turn, for processes forked after the earlier rounds.
      for (const pid_t pid : processesOfSession(shell_)) kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

void ShellSession::type(std::string_view keys) { terminal_.type(keys); }

bool ShellSession::readSome(std::chrono::milliseconds wait) {
  return !terminal_.readInto(wait, output_, screen_).empty();
}

// Counts over all output since the start. The shell prompts once before the first command, so that
// command is done at two prompts.
int ShellSession::prompts() const {
  int count = 0;
  for (std::size_t at = output_.find(kShellPrompt); at != std::string::npos; at = output_.find(kShellPrompt, at + 1))
    ++count;
  return count;
}

bool ShellSession::waitForPrompts(int count, std::chrono::milliseconds limit) {
  return waitUntil([&] { return prompts() >= count; }, limit);
}

bool ShellSession::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return readUntil(
      done, [this](std::chrono::milliseconds wait) { return readSome(wait); }, limit);
}

void ShellSession::drain(std::chrono::milliseconds period) {
  readFor([this](std::chrono::milliseconds wait) { return readSome(wait); }, period);
}

std::optional<pid_t> ShellSession::findProcess(std::string_view name, std::chrono::milliseconds limit) {
  // The kernel keeps 15 bytes of a process name, so a longer one is cut the same way before
  // comparing.
  const std::string kept(name.substr(0, 15));
  std::optional<pid_t> found;
  waitUntil(
      [&] {
        for (const pid_t pid : processesOfSession(shell_)) {
          // Zombies do not count. If several processes match, the last one listed is returned.
          const auto stat = statOf(pid);
          if (stat && stat->name == kept && stat->state != 'Z') found = pid;
        }
        return found.has_value();
      },
      limit);
  return found;
}

std::vector<pid_t> ShellSession::others() const {
  std::vector<pid_t> left;
  for (const pid_t pid : processesOfSession(shell_)) {
    const auto stat = statOf(pid);
    if (pid != shell_ && stat && stat->state != 'Z') left.push_back(pid);
  }
  return left;
}

// A zombie counts as ended, though its status may still be waiting to be reaped.
bool ShellSession::ended(pid_t pid) const {
  const auto stat = statOf(pid);
  return !stat || stat->state == 'Z';
}

std::optional<int> ShellSession::reapOrphan(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> status;
  waitUntil(
      [&] {
        int reported = 0;
        // Succeeds only once the test is the parent, after the process's own parent has gone.
        // Until then waitpid fails and the next turn tries again.
        if (waitpid(pid, &reported, WNOHANG) == pid) status = reported;
        return status.has_value();
      },
      limit);
  return status;
}

void ShellSession::stall(bool stalled) { terminal_.stall(stalled); }

termios ShellSession::mode() const { return terminal_.mode(); }

// Empty when the name cannot be had or does not fit in the buffer.
std::string ShellSession::terminalName() const {
  char name[64] = {};
  return ttyname_r(terminal_.slave(), name, sizeof name) == 0 ? name : "";
}
