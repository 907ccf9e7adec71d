#include "console/terminal/signals.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// The most descriptors a wait watches besides the wake pipe.
constexpr nfds_t kMostWatched = 4;

// What the handlers and the waits share, set before any handler can run.
volatile sig_atomic_t repaint = 0;
std::uint32_t waits = 0;  // the main flow's alone
int wakeRead = -1;        // a byte here ends a wait: a repaint was asked for
int wakeWrite = -1;

void addEveryHandledSignal(sigset_t& set) {
  sigemptyset(&set);
  forEachEndingSignal([&](int signal) { sigaddset(&set, signal); });
  for (const int signal : kCrashSignals) sigaddset(&set, signal);
  for (const int signal : kStopSignals) sigaddset(&set, signal);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
}

// Every handled signal, built once, for the masks of every change of state. Built by
// the main flow before the first handler is installed, so a handler only reads it.
sigset_t handledSet;
volatile sig_atomic_t handledSetBuilt = 0;

const sigset_t& handledSignals() {
  if (!handledSetBuilt) {
    addEveryHandledSignal(handledSet);
    handledSetBuilt = 1;
  }
  return handledSet;
}

bool ignoredAtStart(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

void drainWakes() {
  char wakes[64];
  if (wakeRead >= 0)
    while (::read(wakeRead, wakes, sizeof wakes) > 0) {
    }
}

// The wait without the pipe: the handled signals blocked while the request is looked
// at, and unblocked by the wait itself.
int waitBlockingSignals(pollfd* watched, nfds_t count, const timespec* timeout) {
  sigset_t previous;
  blockHandledSignals(previous);
  int ready = -1;
  if (repaint) {
    errno = EINTR;  // seen to before anything waits
  } else {
    ready = ppoll(watched, count, timeout, &previous);
  }
  const int error = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return ready;
}

}  // namespace

bool installHandlers(const SignalHandlers& handlers) {
  const sigset_t& handled = handledSignals();
  // Without the pipe (no descriptor left), each wait blocks the signals instead.
  int wake[2];
  if (wakeRead < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = wake[0];
    wakeWrite = wake[1];
  }
  forEachEndingSignal([&](int signal) {
    if (!ignoredAtStart(signal)) setDisposition(signal, handlers.ending);
  });
  for (const int signal : kCrashSignals) setDisposition(signal, handlers.ending);
  for (const int signal : kStopSignals)
    if (!ignoredAtStart(signal)) setDisposition(signal, handlers.stop);
  const bool stopsForTerminal = !ignoredAtStart(SIGTTOU);
  setDisposition(SIGCONT, handlers.continued);
  setDisposition(SIGWINCH, handlers.resized);
  // A parent may have blocked some of them; the program must hear them all.
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
  return stopsForTerminal;
}

void blockHandledSignals(sigset_t& previous) { sigprocmask(SIG_BLOCK, &handledSignals(), &previous); }

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);  // nothing interrupts the giving back
  action.sa_flags = 0;          // no SA_RESTART: a wait ends so that a repaint is not late
  sigaction(signal, &action, nullptr);
}

// Sent to the whole process group, a stop stops the job, as the kernel's own stop for
// the terminal does: a shell sees a job stopped only when every process in it is.
// While stopped, the signals that end the program are heard: one that comes
// meanwhile ends it once it is continued, instead of waiting, blocked, for a
// foreground that may never come.
void raiseWithDefaultAction(int signal, bool toGroup) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  const bool stops = signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
  if (stops) forEachEndingSignal([&](int ending) { sigaddset(&unblock, ending); });
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  if (toGroup)
    kill(0, signal);
  else
    raise(signal);
  sigprocmask(SIG_BLOCK, &unblock, nullptr);
}

void askForRepaint() {
  repaint = 1;
  if (wakeWrite < 0) return;
  const int savedErrno = errno;
  const char wake = 1;
  const ssize_t sent = ::write(wakeWrite, &wake, 1);  // a full pipe wakes all the same
  static_cast<void>(sent);
  errno = savedErrno;
}

bool takeRepaintRequest() {
  if (!repaint) return false;
  repaint = 0;
  drainWakes();  // a request made meanwhile is set again, and seen before any wait
  return true;
}

bool repaintRequested() { return repaint != 0; }

std::uint32_t waitsBegun() { return waits; }

int waitHeedingSignals(pollfd* watched, nfds_t count, const timespec* timeout) {
  if (timeout && timeout->tv_sec == 0 && timeout->tv_nsec == 0) {
    // A look that does not sleep cannot sleep through a signal: nothing more needed.
    if (!repaint) return ppoll(watched, count, timeout, nullptr);
    errno = EINTR;
    return -1;
  }
  ++waits;
  if (wakeRead < 0 || count > kMostWatched) return waitBlockingSignals(watched, count, timeout);
  if (repaint) {
    errno = EINTR;  // seen to before anything waits
    return -1;
  }
  // A request made from here on leaves a byte in the pipe, which ends the wait.
  pollfd all[kMostWatched + 1];
  std::copy_n(watched, count, all);
  all[count] = {wakeRead, POLLIN, 0};
  const int ready = ppoll(all, count + 1, timeout, nullptr);
  std::copy_n(all, count, watched);
  if (ready > 0 && all[count].revents != 0) {
    if (!repaint) drainWakes();  // none should be left without a request, but none may spin
    errno = EINTR;
    return -1;
  }
  return ready;
}
