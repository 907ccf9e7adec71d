#include "console/terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/terminfo_parameters.h"
#include "console/text_screen.h"

namespace {

// What the handlers need, set before any of them can run; read with signals about.
// Only the program's main flow takes the terminal; handlers only give it back.
struct TakenTerminal {
  volatile sig_atomic_t taken = 0;  // between takeTerminal and releaseTerminal
  volatile sig_atomic_t held = 0;   // the program's mode is in force: there is something to give back
  volatile sig_atomic_t drawn = 0;  // something was drawn: the cursor is hidden
  volatile sig_atomic_t continued = 0;
  volatile sig_atomic_t repaint = 0;
  volatile sig_atomic_t cursorRow = 1;
  volatile sig_atomic_t cursorColumn = 1;
  int modeFd = -1;
  int drawFd = -1;
  bool stopsForTerminal = false;  // SIGTTOU was not ignored at the start
  bool cancelsSequences = true;
  char cursorAddress[128]{};  // the restore's strings, NUL-ended; an empty one is sent as nothing
  char resetColors[64]{};
  char showCursor[64]{};
  termios found{};
  termios program{};
};

TakenTerminal terminal;

// Signals whose default action ends the process, besides the crashes below: each
// gives the terminal back, then ends the program as it would have.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTRAP,   SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                  SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

constexpr char kCancelSequence = '\x18';  // CAN ends any sequence a signal cut short
// How long giving the terminal back may take when the terminal reads nothing.
constexpr std::int64_t kRestoreBudgetNanoseconds = 500'000'000;
constexpr timespec kDrainStep{0, 5'000'000};

template <typename Visit>
void forEachEndingSignal(Visit visit) {
  for (const int signal : kEndingSignals) visit(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
}

std::int64_t steadyNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The terminal type's strings, kept where a handler can read them; one too long
// for its place is kept as none rather than cut.
template <std::size_t kSize>
void keepString(char (&kept)[kSize], std::string_view value) {
  const std::size_t length = value.size() < kSize ? value.size() : 0;
  std::copy_n(value.data(), length, kept);
  kept[length] = '\0';
}

void keepRestore(const TerminalRestore& restore) {
  keepString(terminal.cursorAddress, restore.cursorAddress);
  keepString(terminal.resetColors, restore.resetColors);
  keepString(terminal.showCursor, restore.showCursor);
  terminal.cancelsSequences = restore.cancelsSequences;
}

constexpr std::size_t kRestoreBytesLimit = 1 + sizeof terminal.cursorAddress * 2 + sizeof terminal.resetColors +
                                           sizeof terminal.showCursor;

// CAN (where the terminal takes it), the cursor placed by the terminal's own cup,
// its attribute reset and cursor-show, without the library, for handlers.
std::size_t restoreBytes(char* out) {
  std::size_t length = 0;
  const auto put = [&](const char* text) {
    while (*text && length < kRestoreBytesLimit) out[length++] = *text++;
  };
  if (terminal.cancelsSequences) out[length++] = kCancelSequence;
  const TerminfoParameter place[] = {{terminal.cursorRow - 1, nullptr}, {terminal.cursorColumn - 1, nullptr}};
  const int placed = expandTerminfo(terminal.cursorAddress, place, 2, out + length, sizeof terminal.cursorAddress * 2);
  if (placed > 0) length += static_cast<std::size_t>(placed);
  put(terminal.resetColors);
  put(terminal.showCursor);
  return length;
}

int remainingMilliseconds(std::int64_t deadline) {
  const std::int64_t left = deadline - steadyNow();
  return left <= 0 ? 0 : static_cast<int>(left / 1'000'000) + 1;
}

// Writes what the terminal takes before the deadline, blocking or not.
void writeBefore(int fd, const char* bytes, std::size_t length, std::int64_t deadline) {
  while (length > 0) {
    pollfd ready{fd, POLLOUT, 0};
    const int count = poll(&ready, 1, remainingMilliseconds(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || (ready.revents & POLLOUT) == 0) return;
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Lets what was written reach the terminal, as TCSADRAIN would, but no longer than
// the deadline.
void drainBefore(int fd, std::int64_t deadline) {
  int queued = 0;
  while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && steadyNow() < deadline) nanosleep(&kDrainStep, nullptr);
}

// Whether the terminal belongs to the program's job; a terminal that cannot say
// (hung up) counts as the program's.
bool inForeground() {
  const int fd = terminal.modeFd >= 0 ? terminal.modeFd : terminal.drawFd;
  if (fd < 0) return true;
  const pid_t owner = tcgetpgrp(fd);
  return owner < 0 || owner == getpgrp();
}

void blockEveryHandledSignal(sigset_t& set) {
  sigemptyset(&set);
  forEachEndingSignal([&](int signal) { sigaddset(&set, signal); });
  for (const int signal : kCrashSignals) sigaddset(&set, signal);
  for (const int signal : kStopSignals) sigaddset(&set, signal);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
}

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);  // nothing interrupts the giving back
  action.sa_flags = 0;          // no SA_RESTART: a wait ends so that a repaint is not late
  sigaction(signal, &action, nullptr);
}

// Gives the signal its default action and raises it again, unblocked, so that it
// takes its course now: the process dies or stops.
void raiseWithDefaultAction(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
  sigprocmask(SIG_BLOCK, &unblock, nullptr);
}

// Restores the terminal, then lets the signal take its default course.
void onEndingSignal(int signal) {
  restoreTerminal();
  raiseWithDefaultAction(signal);
}

// Restores the terminal and stops. Going on, the main flow takes the terminal again
// when it next draws or reads, if the job is then in the foreground.
void onStopSignal(int signal) {
  const int savedErrno = errno;
  restoreTerminal();
  raiseWithDefaultAction(signal);  // stops here until SIGCONT
  setDisposition(signal, onStopSignal);
  errno = savedErrno;
}

void onContinue(int) {
  terminal.continued = 1;
  terminal.repaint = 1;
}

void onResize(int) { terminal.repaint = 1; }

bool ignoredAtStart(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

}  // namespace

termios programInputMode(const termios& found) {
  termios mode = found;
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

bool setInputMode(int fd, const termios& mode) {
  while (tcsetattr(fd, TCSADRAIN, &mode) != 0)
    if (errno != EINTR) return false;
  return true;
}

void terminalSize(int fd, int& rows, int& columns) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  } else {
    rows = kScreenRows;
    columns = kScreenColumns;
  }
}

void installSignalHandlers() {
  forEachEndingSignal([](int signal) {
    if (!ignoredAtStart(signal)) setDisposition(signal, onEndingSignal);
  });
  for (const int signal : kCrashSignals) setDisposition(signal, onEndingSignal);
  for (const int signal : kStopSignals)
    if (!ignoredAtStart(signal)) setDisposition(signal, onStopSignal);
  terminal.stopsForTerminal = !ignoredAtStart(SIGTTOU);
  setDisposition(SIGCONT, onContinue);
  setDisposition(SIGWINCH, onResize);
  // A parent may have blocked some of them; the program must hear them all.
  sigset_t handled;
  blockEveryHandledSignal(handled);
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

void takeTerminal(int modeFd, const termios& found, int drawFd, const TerminalRestore& restore) {
  keepRestore(restore);
  terminal.modeFd = modeFd;
  terminal.drawFd = drawFd;
  terminal.found = found;
  terminal.program = programInputMode(found);
  terminal.taken = 1;
  holdTerminal();
}

void holdTerminal() {
  if (!terminal.taken || (terminal.held && !terminal.continued)) return;
  // No handler may give the terminal back between the decision and the change.
  sigset_t handled;
  sigset_t previous;
  blockEveryHandledSignal(handled);
  sigdelset(&handled, SIGTTOU);
  sigdelset(&handled, SIGCONT);
  sigprocmask(SIG_BLOCK, &handled, &previous);
  terminal.continued = 0;
  while (terminal.stopsForTerminal && !inForeground()) {
    // The shell has the terminal: leave it be, and stop until the job is brought back.
    terminal.held = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    raise(SIGTTOU);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    if (!terminal.continued) break;  // not stopped: an orphaned job, which no shell can bring back
    terminal.continued = 0;
  }
  if (!terminal.held) {
    terminal.held = 1;
    if (terminal.modeFd >= 0) tcsetattr(terminal.modeFd, TCSANOW, &terminal.program);
    if (terminal.drawn) terminal.repaint = 1;  // the cursor was shown while away
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void noteCursor(int row, int column) {
  terminal.cursorRow = row;
  terminal.cursorColumn = column;
  terminal.drawn = 1;
}

// Undoes only what was done: a program stopped before it drew anything (started in
// the background, say) writes nothing to the terminal.
void restoreTerminal() {
  if (!terminal.held) return;
  terminal.held = 0;
  if (!inForeground()) return;  // another job's now: its shell has set it as it wants
  const std::int64_t deadline = steadyNow() + kRestoreBudgetNanoseconds;
  if (terminal.drawFd >= 0 && terminal.drawn) {
    char bytes[kRestoreBytesLimit];
    writeBefore(terminal.drawFd, bytes, restoreBytes(bytes), deadline);
  }
  if (terminal.modeFd >= 0) {
    drainBefore(terminal.modeFd, deadline);
    tcsetattr(terminal.modeFd, TCSANOW, &terminal.found);
  }
}

void releaseTerminal() {
  if (!terminal.taken) return;
  if (terminal.modeFd >= 0) setInputMode(terminal.modeFd, terminal.found);
  terminal.taken = 0;
  terminal.held = 0;
}

bool takeRepaintRequest() {
  if (!terminal.repaint) return false;
  terminal.repaint = 0;
  return true;
}
