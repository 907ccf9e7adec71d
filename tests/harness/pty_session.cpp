/*
 * Runs a program on a pseudo-terminal and lets a test type, read, resize, stall and wait on it.
 * The constructor settles terminal mode, input and output before it forks, either straight into
 * the program or into a tiny shell that runs it as a job and reports through a pipe. Output moves
 * when a waiting method reads it: readSome hands it to output_ and screen_, then to onOutput. An
 * end seen by waitForExit or told by the shell is kept in status_, which the waits and the
 * destructor consult. runRedirected covers the case without a terminal.
 */
#include "tests/harness/pty_session.h"

#include "tests/harness/child_processes.h"
#include "tests/harness/read_loop.h"
#include "tests/harness/scratch_folder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The pointer arrays point into `environment` and `words`, so both must stay alive until execve.
// It searches no PATH, so the first word must be a path, and the program sees exactly the given
// environment.
[[noreturn]] void execProgram(const std::vector<std::string>& environment,
                              const std::vector<std::string>& command = {}) {
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::vector<std::string> words = command.empty() ? std::vector<std::string>{programPath()} : command;
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  closeDescriptorsAbove(STDERR_FILENO);  // nothing of the runner's
  execve(words[0].c_str(), argv.data(), envp.data());
  // exit() would run the runner's exit handlers and flush its copied stdio buffers a second time.
  _exit(127);
}

// The caller removes the file. mkstemp writes the chosen name into `pattern`, to which `name`
// points. A short write counts as a failure and leaves no file behind.
std::string writeTemporaryFile(const std::string& contents) {
  std::string pattern = temporaryDirectory() + "/nightcisterns-input-XXXXXX";
  char* name = pattern.data();
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  const bool written = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  close(fd);
  if (!written) {
    unlink(name);
    throw std::runtime_error("write failed");
  }
  return name;
}

}  // namespace

std::string programPath() {
  const char* other = std::getenv("NIGHTCISTERNS_PROGRAM");
  return other && *other ? other : NIGHTCISTERNS_PROGRAM_PATH;
}

namespace {

// Waits until what /proc/<pid>/<file> says holds.
bool waitForProcFile(pid_t pid, const char* file, std::chrono::milliseconds limit,
                     const std::function<bool(const char*)>& holds) {
  // A file that cannot be opened or read counts as "not yet", so a vanished process uses up the
  // limit. The test comes before the clock, so even a zero limit gets one look.
  const auto deadline = Clock::now() + limit;
  const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
  for (;;) {
    // One byte is held back from read, so the text stays NUL-terminated for the string functions
    // in `holds`.
    char text[512] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const ssize_t length = ::read(fd, text, sizeof text - 1);
      close(fd);
      if (length > 0 && holds(text)) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

bool waitForProcessState(pid_t pid, char state, std::chrono::milliseconds limit) {
  return waitForProcFile(pid, "stat", limit, [&](const char* stat) {
    // In `42 (my prog) T 1`, the last ')' is followed by a space and the state, so end[2] is 'T'.
    const char* end = std::strrchr(stat, ')');  // the name may hold spaces
    return end && end[1] == ' ' && end[2] == state;
  });
}

bool waitForSystemCall(pid_t pid, long call, std::chrono::milliseconds limit) {
  return waitForProcFile(pid, "syscall", limit,
                         [&](const char* text) { return std::strtol(text, nullptr, 10) == call; });
}

// Line speeds are left out: modes that differ in nothing else count as the same.
bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

PtySession::PtySession(const ProgramOptions& options)
    : screen_(options.rows, options.columns), terminal_(options.rows, options.columns) {
  screen_.setCodePage437(options.codePage437);
  if (!terminal_.opened()) throw std::runtime_error("openpty failed");
  // Applied before initialMode_ is read, so that field holds the mode the program really finds, as
  // the kernel accepted it.
  if (options.foundMode) {
    termios mode{};
    tcgetattr(terminal_.slave(), &mode);
    options.foundMode(mode);
    tcsetattr(terminal_.slave(), TCSANOW, &mode);
  }
  tcgetattr(terminal_.slave(), &initialMode_);
  int inputFd = -1;
  if (options.inputFile) {
    const std::string path = writeTemporaryFile(*options.inputFile);
    inputFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The open descriptor keeps the contents alive, so the name can go at once and nothing is left
    // to clean up.
    unlink(path.c_str());
  } else if (options.inputPipe) {
    int ends[2];
    // Close-on-exec keeps the test's writing end out of the program, where it would stop standard
    // input from ever ending. The copy dup2 makes for the child does not carry the flag.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    inputFd = ends[0];
    inputWriter_ = ends[1];
  }
  int outputFd = -1;
  if (options.output == ProgramOptions::Output::kPipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    outputReader_ = ends[0];
    outputFd = ends[1];
  }
  // Before the fork, so that not even the program's first byte gets through.
  if (options.stalledAtStart) stall(true);
  startTime_ = Clock::now();
  // Taken before the fork: in the child, getpid() would name the child itself.
  const pid_t test = getpid();
  if (options.jobControl) {
    int report[2];
    int commands[2];
    if (pipe(report) != 0 || pipe(commands) != 0) throw std::runtime_error("pipe failed");
    shell_ = fork();
    if (shell_ == 0) {
      becomeTestChild(test);
      close(report[0]);
      close(commands[1]);
      runShell(options, inputFd, outputFd, report[1], commands[0]);
    }
    // With this copy closed, the read below returns 0 rather than blocking if the fork failed or
    // the shell died before starting the program, and the constructor throws.
    close(report[1]);
    close(commands[0]);
    shellReports_ = report[0];
    shellCommands_ = commands[1];
    // The first report is the program's pid, each later one a wait status. Only their order tells
    // them apart.
    if (::read(shellReports_, &pid_, sizeof pid_) != sizeof pid_) throw std::runtime_error("no program started");
  } else {
    pid_ = fork();
    if (pid_ == 0) {
      becomeTestChild(test);
      // Without a controlling terminal, Ctrl-C typed there sends no signal and /dev/tty cannot be
      // opened.
      if (options.controllingTerminal) ioctl(terminal_.slave(), TIOCSCTTY, 0);
      startInChild(options, inputFd, outputFd);
    }
  }
  // The child has its own copies. If the test kept outputFd, reading the pipe would never reach
  // its end.
  if (inputFd >= 0) close(inputFd);
  if (outputFd >= 0) close(outputFd);
  // Master and slave are separate open file descriptions, so the program's side stays blocking.
  fcntl(terminal_.master(), F_SETFL, fcntl(terminal_.master(), F_GETFL) | O_NONBLOCK);
}

// In the child: standard input, output and error as asked, then the program.
void PtySession::startInChild(const ProgramOptions& options, int inputFd, int outputFd) {
  dup2(inputFd >= 0 ? inputFd : terminal_.slave(), STDIN_FILENO);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal : options.blockedSignals) sigaddset(&blocked, signal);
  // The mask survives execve, so the program starts with these blocked on top of what it
  // inherited.
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  if (options.output == ProgramOptions::Output::kClosedPipe) {
    int ends[2];
    if (pipe(ends) != 0) _exit(126);
    close(ends[0]);  // nobody reads: writing to it fails with EPIPE
    dup2(ends[1], STDOUT_FILENO);
  } else if (options.output == ProgramOptions::Output::kFullDisk) {
    // Opening /dev/full succeeds, but each write to it fails with ENOSPC.
    dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
  } else if (options.output == ProgramOptions::Output::kPipe) {
    dup2(outputFd, STDOUT_FILENO);
  } else {
    dup2(terminal_.slave(), STDOUT_FILENO);
  }
  dup2(terminal_.slave(), STDERR_FILENO);
  // A master left open in the program would keep closeMaster from hanging up the terminal.
  close(terminal_.master());
  // The slave may itself be one of descriptors 0 to 2, and closing it would then undo a stream
  // just set up.
  if (terminal_.slave() > STDERR_FILENO) close(terminal_.slave());
  // Ignored signals stay ignored across execve, so whatever the runner had set is replaced here.
  // ignoredSignals comes last and wins over both lines.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGHUP, options.ignoreHangup ? SIG_IGN : SIG_DFL);
  for (const int ignored : options.ignoredSignals) signal(ignored, SIG_IGN);
  // Closed only now, because an earlier open or pipe would have been given the freed number 0 or
  // 1.
  if (options.closedInput) close(STDIN_FILENO);
  if (options.closedOutput) close(STDOUT_FILENO);
  execProgram(options.environment, options.command);
}

// A shell of the smallest kind: the program runs as its foreground job, every
// change of the job's state goes back to the test through `report`, and `commands`
// brings bg and fg.
void PtySession::runShell(const ProgramOptions& options, int inputFd, int outputFd, int report, int commands) {
  ioctl(terminal_.slave(), TIOCSCTTY, 0);
  signal(SIGTTOU, SIG_IGN);                    // a shell takes the terminal back from its jobs
  if (inputWriter_ >= 0) close(inputWriter_);  // the test's ends: theirs alone to close
  if (outputReader_ >= 0) close(outputReader_);
  const pid_t shell = getpid();
  const pid_t program = fork();
  if (program == 0) {
    becomeTestChild(shell, false);
    setpgid(0, 0);
    close(commands);
    // The job's group is still in the background here, and tcsetpgrp would stop it with SIGTTOU.
    // The ignoring inherited from the shell prevents that, so the default returns only afterwards.
    if (!options.background) tcsetpgrp(terminal_.slave(), getpid());
    signal(SIGTTOU, SIG_DFL);
    startInChild(options, inputFd, outputFd);
  }
  // Called on both sides of the fork, so the group exists for whichever goes on first: the child's
  // tcsetpgrp or the shell's kill(-program).
  setpgid(program, program);
  if (::write(report, &program, sizeof program) != sizeof program) _exit(1);
  for (;;) {
    // The 2 ms wait also paces the loop, since waitpid below does not block.
    pollfd command{commands, POLLIN, 0};
    if (poll(&command, 1, 2) > 0) {
      char which = 0;
      if (::read(commands, &which, 1) == 1) {
        // The terminal changes hands before SIGCONT. A job woken while still in the background
        // would be stopped again at its first read from the terminal.
        tcsetpgrp(terminal_.slave(), which == 'f' ? program : getpgrp());
        kill(-program, SIGCONT);
      }
    }
    int status = 0;
    const pid_t changed = waitpid(program, &status, WUNTRACED | WCONTINUED | WNOHANG);
    if (changed == 0) continue;
    if (changed != program) _exit(1);
    if (::write(report, &status, sizeof status) != sizeof status) _exit(1);
    if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
  }
}

void PtySession::tellShell(char command) {
  if (::write(shellCommands_, &command, 1) != 1) throw std::runtime_error("the shell is gone");
}

// Takes one report at most. On Linux 0x137f is a stop by SIGSTOP (19), 0xffff a continue and
// 0x0300 an exit with code 3. False means that nothing came in time or the pipe has ended.
bool PtySession::readShellReport(std::chrono::milliseconds wait) {
  pollfd ready{shellReports_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
  int status = 0;
  if (::read(shellReports_, &status, sizeof status) != sizeof status) return false;
  if (WIFSTOPPED(status)) {
    stopped_ = true;
    ++stopReports_;
  } else if (WIFCONTINUED(status)) {
    stopped_ = false;
  } else {
    status_ = status;
  }
  return true;
}

// Reads the terminal as well, or a program blocked on a full terminal might never reach its stop.
// stopped_ is the last reported state, so right after foregroundJob it can still show the earlier
// stop: call waitForContinue first.
bool PtySession::waitForStop(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!stopped_ && !status_ && Clock::now() < deadline) {
    readShellReport(std::chrono::milliseconds(5));
    readSome(std::chrono::milliseconds(0));
  }
  return stopped_;
}

// True at once if no stop was reported. A job killed while stopped leaves stopped_ set, and the
// result is false.
bool PtySession::waitForContinue(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (stopped_ && !status_ && Clock::now() < deadline) {
    readShellReport(std::chrono::milliseconds(5));
    readSome(std::chrono::milliseconds(0));
  }
  return !stopped_;
}

// `count` is a total since the start: after one stop, pass 2 to wait for the next.
bool PtySession::waitForStopReports(int count, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (stopReports_ < count && !status_ && Clock::now() < deadline) {
    readShellReport(std::chrono::milliseconds(5));
    readSome(std::chrono::milliseconds(0));
  }
  return stopReports_ >= count;
}

// The program's group and the shell's, with whatever else runs in them (a program
// under strace or unshare, a client's helpers), are ended and reaped.
PtySession::~PtySession() {
  if (shell_ > 0) {
    if (!status_) kill(pid_, SIGKILL);  // its group may not be made yet
    endGroup(pid_, true);               // the shell's child, reaped by the shell
    endGroup(shell_);
  } else {
    // Once waitForExit has stored a status, the program is already reaped.
    endGroup(pid_, status_.has_value());
  }
  if (inputWriter_ >= 0) close(inputWriter_);
  if (outputReader_ >= 0) close(outputReader_);
  if (shellReports_ >= 0) close(shellReports_);
  if (shellCommands_ >= 0) close(shellCommands_);
}

bool PtySession::readSome(std::chrono::milliseconds wait) {
  const std::string_view piece = terminal_.readInto(wait, output_, screen_);
  if (piece.empty()) return false;
  if (onOutput) onOutput(piece, Clock::now());
  return true;
}

// `done` is tried before the first read, so a screen that already fits returns at once. The
// program's end does not cut the wait short.
bool PtySession::waitUntil(const std::function<bool(const VtermScreen&)>& done, std::chrono::milliseconds limit) {
  return readUntil([&] { return done(screen_); }, [this](std::chrono::milliseconds wait) { return readSome(wait); },
                   limit);
}

void PtySession::drain(std::chrono::milliseconds period) {
  readFor([this](std::chrono::milliseconds wait) { return readSome(wait); }, period);
}

void PtySession::send(std::string_view keys) { terminal_.type(keys); }

void PtySession::resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // Done before the ioctl, so that the redraw prompted by SIGWINCH meets a screen of the new size.
  screen_.resize(rows, columns);
  ioctl(terminal_.master(), TIOCSWINSZ, &size);  // the kernel sends SIGWINCH
}

void PtySession::closeMaster() { terminal_.closeMaster(); }

// Reads while it waits, since a program blocked on a full terminal could not exit. The status is
// kept, so a later call returns it again without another waitpid, which would fail for a reaped
// child.
std::optional<int> PtySession::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!status_) {
    int status = 0;
    if (shell_ > 0) {
      readShellReport(std::chrono::milliseconds(1));
      if (status_) break;
    } else if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      break;
    }
    if (Clock::now() >= deadline) break;
    if (!readSome(std::chrono::milliseconds(5))) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // What the program wrote just before its end may still be in the terminal.
  while (readSome(std::chrono::milliseconds(0))) {
  }
  return status_;
}

termios PtySession::terminalMode() const { return terminal_.mode(); }

std::string PtySession::pendingInput() {
  // What the program left in the terminal's input queue; made readable whole by
  // leaving line mode on our side of the terminal.
  termios raw = terminalMode();
  cfmakeraw(&raw);
  // With both at 0, read returns 0 on an empty queue and the loop ends instead of blocking.
  // TCSANOW keeps the queued bytes, which TCSAFLUSH would discard. The terminal stays in this raw
  // mode afterwards.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(terminal_.slave(), TCSANOW, &raw);
  std::string pending;
  char buffer[256];
  ssize_t length = 0;
  while ((length = ::read(terminal_.slave(), buffer, sizeof buffer)) > 0)
    pending.append(buffer, static_cast<std::size_t>(length));
  return pending;
}

// Leaves the bytes in the queue, unlike pendingInput. In line mode Linux counts finished lines
// only: `abc` without Enter gives 0.
int PtySession::queuedInput() const {
  int queued = 0;
  ioctl(terminal_.slave(), FIONREAD, &queued);
  return queued;
}

// Blocks when the pipe is full and the program is not reading.
void PtySession::sendInput(std::string_view bytes) {
  if (::write(inputWriter_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("write to the program's input failed");
}

void PtySession::closeInput() {
  close(inputWriter_);
  // Keeps the destructor from closing a number that may by then belong to another file.
  inputWriter_ = -1;
}

void PtySession::closeOutputReader() {
  close(outputReader_);
  outputReader_ = -1;
}

void PtySession::stall(bool stalled) { terminal_.stall(stalled); }

RedirectedRun runRedirected(const std::string& input, std::chrono::milliseconds limit) {
  const std::string inputPath = writeTemporaryFile(input);
  const int inputFd = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
  unlink(inputPath.c_str());
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    becomeTestChild(test);  // no controlling terminal
    dup2(inputFd, STDIN_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(pipeFds[0]);
    signal(SIGPIPE, SIG_DFL);
    execProgram({"TERM=xterm-256color", "LANG=C.UTF-8"});
  }
  // Otherwise the test's own copy would keep the read below from seeing the end of the output.
  close(pipeFds[1]);
  RedirectedRun run;
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < deadline) {
    pollfd ready{pipeFds[0], POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    const ssize_t length = ::read(pipeFds[0], buffer, sizeof buffer);
    if (length <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(length));
  }
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  run.status = status;
  close(inputFd);
  return run;
}
