// The built program in a real pseudo-terminal, with libvterm as its screen.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

#include "tests/harness/pty_pair.h"
#include "tests/harness/vterm_screen.h"

struct ProgramOptions {
  int rows = 25;
  int columns = 80;
  std::vector<std::string> environment = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  std::optional<std::string> inputFile;  // standard input from this file, not the terminal
  bool inputPipe = false;                // standard input a pipe the test writes to (sendInput) and closes
  // kPipe: a pipe the test holds and can close (closeOutputReader).
  enum class Output { kTerminal, kClosedPipe, kFullDisk, kPipe } output = Output::kTerminal;
  bool ignoreHangup = false;        // started with SIGHUP ignored, as under nohup
  std::vector<int> ignoredSignals;  // ignored when the program starts, as a parent may leave them
  bool controllingTerminal = true;  // false: the terminal is not the session's, as under setsid
  bool stalledAtStart = false;      // the terminal's output is stopped before the program starts
  // Runs the program as a job of a small shell in the terminal's session, so that it
  // can be stopped (a stop is discarded in a session leader's orphaned group).
  bool jobControl = false;
  bool background = false;                  // with job control: started as a background job
  bool closedInput = false;                 // started with standard input closed
  bool closedOutput = false;                // started with standard output closed
  std::vector<int> blockedSignals;          // blocked in the mask the program inherits
  std::vector<std::string> command;         // another program and its arguments; empty: ours
  bool codePage437 = false;                 // the screen reads code page 437, as a PC-ANSI terminal does
  std::function<void(termios&)> foundMode;  // how the terminal is set before the program starts
};

class PtySession {
 public:
  explicit PtySession(const ProgramOptions& options = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads what the program wrote until `done` holds or the time is up.
  bool waitUntil(const std::function<bool(const VtermScreen&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads what the program writes for this long.
  void drain(std::chrono::milliseconds period);
  void send(std::string_view keys);
  void resize(int rows, int columns);
  void closeMaster();
  // The exit status as waitpid reports it, or nothing if the program still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(5));
  termios terminalMode() const;
  // With job control: waits until the shell sees the program stopped or continued.
  bool waitForStop(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool waitForContinue(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // How many stops the shell has seen; and waiting until it has seen `count`. A job
  // that stops again at once after a continue may never be seen running.
  int stopReports() const { return stopReports_; }
  bool waitForStopReports(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // With job control, as a shell's bg and fg: the shell takes the terminal back and
  // continues the job behind it, or gives the job the terminal and continues it.
  void backgroundJob() { tellShell('b'); }
  void foregroundJob() { tellShell('f'); }
  bool stopped() const { return stopped_; }
  // Later output of another program, after this one: shows in what colours it comes.
  void feedLater(std::string_view bytes) { screen_.feed(bytes); }
  // Keys typed but not yet read by anyone.
  std::string pendingInput();
  // Bytes in the terminal's input queue, read by no one yet.
  int queuedInput() const;
  // With inputPipe: bytes for the program's standard input, and its end.
  void sendInput(std::string_view bytes);
  void closeInput();
  // With Output::kPipe: the reader goes away, so the program's next write fails.
  void closeOutputReader();
  // Stops and starts the terminal's output, as a stalled connection or a suspended
  // terminal emulator does.
  void stall(bool stalled);

  // Reads what is there without waiting; true if anything came.
  bool readAvailable() { return readSome(std::chrono::milliseconds(0)); }
  // Called with every piece of output as it is read, and when it was read.
  std::function<void(std::string_view, std::chrono::steady_clock::time_point)> onOutput;
  std::chrono::steady_clock::time_point startTime() const { return startTime_; }
  int masterFd() const { return terminal_.master(); }
  // The terminal's side the program uses: it shares this open file description.
  int slaveFd() const { return terminal_.slave(); }

  const VtermScreen& screen() const { return screen_; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  termios initialMode() const { return initialMode_; }

 private:
  bool readSome(std::chrono::milliseconds wait);
  bool readShellReport(std::chrono::milliseconds wait);
  void tellShell(char command);
  [[noreturn]] void startInChild(const ProgramOptions& options, int inputFd, int outputFd);
  [[noreturn]] void runShell(const ProgramOptions& options, int inputFd, int outputFd, int report, int commands);

  VtermScreen screen_;
  PtyPair terminal_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  int shellReports_ = -1;   // job control: what the shell saw, from a pipe
  int shellCommands_ = -1;  // job control: bg and fg, to the shell
  pid_t shell_ = -1;
  bool stopped_ = false;
  int stopReports_ = 0;
  int inputWriter_ = -1;   // inputPipe: the test's end
  int outputReader_ = -1;  // Output::kPipe: the test's end
  termios initialMode_{};
  std::string output_;
  std::chrono::steady_clock::time_point startTime_;
};

// How long a test waits for what the program does "at once" or "within a second":
// long enough that a program keeping its word does it in time on two busy cores,
// short enough to tell it from one that hangs. How quick it is, a benchmark says.
constexpr std::chrono::seconds kPromptly{5};

// Waits until the process waits in this system call (/proc/<pid>/syscall), as a
// drawing blocked on a stalled terminal waits in write.
bool waitForSystemCall(pid_t pid, long call, std::chrono::milliseconds limit = kPromptly);

// The program with standard input and output redirected and no controlling terminal.
struct RedirectedRun {
  std::string output;
  int status = -1;
};
RedirectedRun runRedirected(const std::string& input, std::chrono::milliseconds limit = std::chrono::seconds(5));

bool sameMode(const termios& a, const termios& b);
// The built program, or the one NIGHTCISTERNS_PROGRAM names (to run the tests
// against another build).
std::string programPath();
// Waits until the process is in this state of /proc/<pid>/stat ('T': stopped).
bool waitForProcessState(pid_t pid, char state, std::chrono::milliseconds limit = std::chrono::seconds(5));
