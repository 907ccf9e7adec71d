#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/text_screen.h"

namespace {

// What the handlers need, set before any of them can run; read with signals about.
struct TakenTerminal {
  volatile sig_atomic_t taken = 0;
  volatile sig_atomic_t modeSet = 0;  // the program's input mode is in force
  volatile sig_atomic_t drawn = 0;    // something was drawn: the cursor is hidden
  int modeFd = -1;
  int drawFd = -1;
  termios found{};
  termios program{};
  volatile sig_atomic_t cursorRow = 1;
  volatile sig_atomic_t cursorColumn = 1;
  volatile sig_atomic_t repaint = 0;
};

TakenTerminal terminal;

// Signals after which the program dies, once the terminal is restored.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPIPE};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

constexpr char kCancelSequence = '\x18';  // CAN ends any sequence a signal cut short

// Formats "\x18\x1b[row;colH\x1b[0m\x1b[?25h" without the library, for handlers.
std::size_t restoreBytes(char* out) {
  std::size_t length = 0;
  const auto put = [&](const char* text) {
    while (*text) out[length++] = *text++;
  };
  const auto number = [&](int value) {
    char digits[12];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 && count < 11);
    while (count > 0) out[length++] = digits[--count];
  };
  out[length++] = kCancelSequence;
  put("\x1b[");
  number(terminal.cursorRow);
  out[length++] = ';';
  number(terminal.cursorColumn);
  put("H\x1b[0m\x1b[?25h");
  return length;
}

void writeIgnoringErrors(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

void retakeTerminal() {
  if (!terminal.taken) return;
  if (terminal.modeFd >= 0 && tcsetattr(terminal.modeFd, TCSADRAIN, &terminal.program) == 0) terminal.modeSet = 1;
  static constexpr char kHideCursor[] = "\x1b[?25l";
  if (terminal.drawFd >= 0 && terminal.drawn) writeIgnoringErrors(terminal.drawFd, kHideCursor, sizeof kHideCursor - 1);
  terminal.repaint = 1;
}

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int blocked : kEndingSignals) sigaddset(&action.sa_mask, blocked);
  for (const int blocked : kStopSignals) sigaddset(&action.sa_mask, blocked);
  sigaddset(&action.sa_mask, SIGWINCH);
  sigaddset(&action.sa_mask, SIGCONT);
  action.sa_flags = 0;  // no SA_RESTART: a wait ends so that a repaint is not late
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

// Restores the terminal and stops; going on, takes it again and asks for a repaint.
void onStopSignal(int signal) {
  const int savedErrno = errno;
  restoreTerminal();
  raiseWithDefaultAction(signal);  // stops here until SIGCONT
  setDisposition(signal, onStopSignal);
  retakeTerminal();
  errno = savedErrno;
}

void onContinue(int) {
  const int savedErrno = errno;
  retakeTerminal();
  errno = savedErrno;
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
  for (const int signal : kEndingSignals)
    if (!ignoredAtStart(signal)) setDisposition(signal, onEndingSignal);
  for (const int signal : kCrashSignals) setDisposition(signal, onEndingSignal);
  for (const int signal : kStopSignals)
    if (!ignoredAtStart(signal)) setDisposition(signal, onStopSignal);
  setDisposition(SIGCONT, onContinue);
  setDisposition(SIGWINCH, onResize);
}

void takeTerminal(int modeFd, const termios& found, int drawFd) {
  terminal.modeFd = modeFd;
  terminal.drawFd = drawFd;
  terminal.found = found;
  terminal.program = programInputMode(found);
  terminal.taken = 1;
  if (modeFd >= 0 && setInputMode(modeFd, terminal.program)) terminal.modeSet = 1;
}

void noteCursor(int row, int column) {
  terminal.cursorRow = row;
  terminal.cursorColumn = column;
  terminal.drawn = 1;
}

// Undoes only what was done: a program stopped before it drew anything (started in
// the background, say) writes nothing to the terminal.
void restoreTerminal() {
  if (!terminal.taken) return;
  if (terminal.drawFd >= 0 && terminal.drawn) {
    char bytes[64];
    writeIgnoringErrors(terminal.drawFd, bytes, restoreBytes(bytes));
  }
  if (terminal.modeFd >= 0 && terminal.modeSet) tcsetattr(terminal.modeFd, TCSADRAIN, &terminal.found);
}

void releaseTerminal() {
  if (!terminal.taken) return;
  terminal.taken = 0;
  if (terminal.modeFd >= 0) setInputMode(terminal.modeFd, terminal.found);
}

bool takeRepaintRequest() {
  if (!terminal.repaint) return false;
  terminal.repaint = 0;
  return true;
}
