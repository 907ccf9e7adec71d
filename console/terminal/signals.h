// The signals the program handles: which they are, their dispositions, and the wait
// that heeds them. A handler's request for the main flow (a repaint, after a resize
// or a continue) ends any wait at once and stays until it is taken.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>
#include <poll.h>

// What handles each kind of signal.
struct SignalHandlers {
  void (*ending)(int);  // a signal whose default action ends the process, a crash among them
  void (*stop)(int);    // SIGTSTP, SIGTTIN, SIGTTOU
  void (*continued)(int);
  void (*resized)(int);
};

// Installs the handlers, each running with every signal blocked and none restarting
// what it interrupts, and unblocks every handled signal, whatever mask the program
// inherited. A signal ignored at the start stays ignored, but for the crashes,
// SIGCONT and SIGWINCH. Returns whether SIGTTOU stops the program (it was not ignored).
bool installHandlers(const SignalHandlers& handlers);

// Calls `visit` with each signal whose default action ends the process, the
// real-time ones included, crashes aside. Async-signal-safe.
template <typename Visit>
void forEachEndingSignal(Visit visit) {
  static constexpr int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTRAP,   SIGUSR1, SIGUSR2,
                                           SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                                           SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
  for (const int signal : kEndingSignals) visit(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
}

// Blocks every handled signal; `previous` gets the mask as it was. Async-signal-safe.
void blockHandledSignals(sigset_t& previous);

// Sets `handler` for `signal` as installSignalHandlers does: again, for a stop's
// handler, after the stop took its default course. Async-signal-safe.
void setDisposition(int signal, void (*handler)(int));

// Gives the signal its default action and raises it again, unblocked, so that it
// takes its course now: the process dies or stops; sent to the whole process group
// when `toGroup`. While a stop lasts, the signals that end the program are heard.
// Async-signal-safe.
void raiseWithDefaultAction(int signal, bool toGroup = false);

// The main flow is asked to repaint: a wait that already looked before the request
// still ends at once. Async-signal-safe.
void askForRepaint();
// True once after a request: the terminal must be repainted whole.
bool takeRepaintRequest();
// Whether a repaint is asked for and not yet taken: what is left of an interrupted
// drawing need not go out, since the repaint draws everything again.
bool repaintRequested();

// Waits as ppoll does, for one of `watched` or the end of `timeout` (none: no end),
// or until a signal comes. A repaint asked for before the wait ends it at once, with
// EINTR: a request leaves a byte in a pipe the wait watches besides, so no signal
// that comes just before goes unseen.
int waitHeedingSignals(pollfd* watched, nfds_t count, const timespec* timeout);
// How many waits that may sleep have begun: an answer that held until the program
// next waited holds while this has not moved.
std::uint32_t waitsBegun();
