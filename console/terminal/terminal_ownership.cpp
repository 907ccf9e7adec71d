// Who owns the terminal, and giving it back on every way out.
//
// The states, and where each change is made (a comment "-> state" marks the line):
//
//   state       mode in force  entered in                                left for
//   not taken   as found       the start                                 away: takeTerminal
//   held        the program's  takeWhenInForeground, in the foreground   away, given back
//   away        not touched    takeTerminal (until in the foreground),   held: takeWhenInForeground
//                              giveBack on a stop's path (onStopSignal),
//                              leaveTerminal (another job has it)
//   given back  as found       giveBack on a signal's path               none: the program ends
//                              (onEndingSignal), on a failure's
//                              (giveBackOnFailure), at the normal end
//                              (giveBackAtTheEnd)
//
// Every change is made with the handled signals blocked (in a handler, by its mask),
// so no handler sees one half made. Only a held terminal has anything to give back.
#include "console/terminal/terminal_ownership.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "console/description/terminfo_parameters.h"
#include "console/terminal/bounded_write.h"
#include "console/terminal/signals.h"
#include "console/terminal/terminal_mode.h"

namespace {

enum Ownership : sig_atomic_t { kNotTaken, kHeld, kAway, kGivenBack };

// What the handlers need, set before any of them can run; read with signals about.
struct TakenTerminal {
  volatile sig_atomic_t state = kNotTaken;
  volatile sig_atomic_t drawn = 0;       // something was drawn: the cursor is hidden
  volatile sig_atomic_t modeError = 0;   // the errno of a mode that could not be taken again
  volatile sig_atomic_t outOfReach = 0;  // away, and no shell can ever bring the job back
  volatile sig_atomic_t cursorRow = 1;
  volatile sig_atomic_t cursorColumn = 1;
  // Found in the foreground, and the program has neither waited nor drawn since:
  // the answer still stands for a read or a drawing that comes next.
  volatile sig_atomic_t foundHeld = 0;
  std::uint32_t foundAtWait = 0;  // waitsBegun() when it was found
  int modeFd = -1;
  int drawFd = -1;
  int restoreFd = -1;             // the terminal opened anew, non-blocking, for giving it back
  pid_t group = 0;                // the program's process group: it never changes it, and no one else can
  bool stopsForTerminal = false;  // SIGTTOU was not ignored at the start
  bool cancelsSequences = true;
  bool continueRepaints = true;  // every continue repaints: the terminal may have shown anything meanwhile
  char cursorAddress[kMostRestoreStringBytes + 1]{};  // NUL-ended; an empty one is sent as nothing
  // What shows nowhere on the screen, as sent: the attribute reset, then the cursor-show.
  char shownNowhere[2 * kMostRestoreStringBytes]{};
  std::size_t shownNowhereLength = 0;
  termios found{};    // what is given back: as found, or as the user set it while the job was stopped
  termios program{};  // as the driver reports it once set
  ModeRecipe recipe = nullptr;
};

TakenTerminal terminal;

bool taken() { return terminal.state == kHeld || terminal.state == kAway; }

constexpr char kCancelSequence = '\x18';  // CAN ends any sequence a signal cut short
// How long giving the terminal back may take when the terminal reads nothing.
constexpr std::int64_t kRestoreBudgetNanoseconds = 500'000'000;
// How long the restore's bytes may take once the queue ahead of them is discarded.
constexpr std::int64_t kFlushedWrite = 20'000'000;
// How often a job that is not in the foreground, and cannot stop, looks again.
constexpr timespec kForegroundCheck{0, 100'000'000};
// The status of a program ended by signal N, where the kernel drops the signal
// (the first process of a PID namespace): what a shell reports for N.
constexpr int kSignalStatusBase = 128;

// What a cursor address expands to: room for any the display can draw with.
constexpr std::size_t kMostExpandedAddress = 2 * kMostRestoreStringBytes;
// How long the cursor-show and the attribute reset may take to reach a terminal that
// is another job's: its output is not the program's to discard.
constexpr std::int64_t kUnseenRestoreBudget = kRestoreBudgetNanoseconds / 2;

// The terminal type's strings, kept where a handler can read them; one too long for
// its place is kept as none rather than cut (restoreFits says so before).
void keepRestore(const TerminalRestore& restore) {
  const auto fits = [](std::string_view value) { return value.size() <= kMostRestoreStringBytes; };
  const std::string_view address = fits(restore.cursorAddress) ? restore.cursorAddress : std::string_view();
  std::copy(address.begin(), address.end(), terminal.cursorAddress);
  terminal.cursorAddress[address.size()] = '\0';
  std::size_t length = 0;
  for (const std::string_view value : {restore.resetColors, restore.showCursor}) {
    if (!fits(value)) continue;
    std::copy(value.begin(), value.end(), terminal.shownNowhere + length);
    length += value.size();
  }
  terminal.shownNowhereLength = length;
  terminal.cancelsSequences = restore.cancelsSequences;
}

// The restore's bytes, made here with the handled signals blocked: not on the stack
// of a handler, which may run on a stack nearly spent.
char restoreOut[1 + kMostExpandedAddress + sizeof terminal.shownNowhere];

// CAN (where the terminal takes it), the cursor placed by the terminal's own cup when
// `placed`, its attribute reset and cursor-show, without the library, for handlers.
std::size_t restoreBytes(bool placed) {
  std::size_t length = 0;
  if (terminal.cancelsSequences) restoreOut[length++] = kCancelSequence;
  if (placed) {
    const TerminfoParameter place[] = {{terminal.cursorRow - 1, nullptr}, {terminal.cursorColumn - 1, nullptr}};
    const int expanded = expandTerminfo(terminal.cursorAddress, place, 2, restoreOut + length, kMostExpandedAddress);
    if (expanded > 0) length += static_cast<std::size_t>(expanded);
  }
  std::copy_n(terminal.shownNowhere, terminal.shownNowhereLength, restoreOut + length);
  return length + terminal.shownNowhereLength;
}

// Starts output that the terminal holds: stopped by tcflow, or by the user's STOP
// key, which the driver ends when flow control is turned off.
void restartOutput(int fd) {
  tcflow(fd, TCOON);
  termios now{};
  if (tcgetattr(fd, &now) != 0 || (now.c_iflag & IXON) == 0) return;
  termios flowing = now;
  flowing.c_iflag &= ~static_cast<tcflag_t>(IXON);
  tcsetattr(fd, TCSANOW, &flowing);
  tcsetattr(fd, TCSANOW, &now);
}

// Sends the restore's bytes however the terminal holds its output. What is still
// queued then is frames nobody will see: when the bytes do not go out within half
// the time, the queue is discarded and they take its place. Where output is stopped
// no byte fits anywhere (a pseudo-terminal keeps none while stopped), so it is
// started again, for the few bytes that leave the terminal usable.
void sendRestore(std::int64_t deadline) {
  const char* bytes = restoreOut;
  const std::size_t length = restoreBytes(true);
  const std::int64_t half = deadline - kRestoreBudgetNanoseconds / 2;
  if (writeBefore(terminal.drawFd, terminal.restoreFd, bytes, length, half)) return;
  // Sent whole again: a part that went out is only said twice (CAN, a place, a reset).
  tcflush(terminal.drawFd, TCOFLUSH);
  if (writeBefore(terminal.drawFd, terminal.restoreFd, bytes, length, steadyNow() + kFlushedWrite)) return;
  restartOutput(terminal.drawFd);
  writeBefore(terminal.drawFd, terminal.restoreFd, bytes, length, deadline);
}

// Whether the terminal belongs to the program's job; a terminal that cannot say
// (hung up) counts as the program's.
bool inForeground() {
  const int fd = terminal.modeFd >= 0 ? terminal.modeFd : terminal.drawFd;
  if (fd < 0) return true;
  const pid_t owner = tcgetpgrp(fd);
  return owner < 0 || owner == terminal.group;
}

void onStopSignal(int signal);

enum class StopOutcome { kContinued, kOrphaned, kNotStopped };

// Stops the job as one that needs the terminal does, until it is continued. Called
// with the handled signals blocked, so a continue stays pending and says that the
// job did stop. The kernel discards a job-control stop sent to an orphaned process
// group (no member has a parent in another group of the session: no shell can ever
// bring the job back), and any signal left to its default action in the first
// process of a PID namespace; so a stop that did not happen, there excepted, is the
// kernel's own word that the group is orphaned, as it would answer a background
// read or a mode change with EIO.
StopOutcome stopForTerminal() {
  raiseWithDefaultAction(SIGTTOU, true);
  setDisposition(SIGTTOU, onStopSignal);
  sigset_t pending;
  sigpending(&pending);
  if (sigismember(&pending, SIGCONT) == 1) return StopOutcome::kContinued;
  return getpid() == 1 ? StopOutcome::kNotStopped : StopOutcome::kOrphaned;
}

// Sets the mode the program needs, unless it is in force already, and keeps it as
// the driver reports it, so that a later look can tell it from a mode set by others.
bool setProgramMode() {
  termios now{};
  if (tcgetattr(terminal.modeFd, &now) == 0 && sameSettings(now, terminal.program)) return true;
  while (tcsetattr(terminal.modeFd, TCSANOW, &terminal.program) != 0)
    if (errno != EINTR || !inForeground()) return false;
  if (tcgetattr(terminal.modeFd, &now) == 0) terminal.program = now;
  return true;
}

// A mode that is not the program's, found when the program takes the terminal again
// (after a stop or a continue), was set meanwhile with stty. One that keeps the
// program's input settings is the program's with a change made from outside (a
// control character, flow control, an output flag, from another terminal): the
// change joins the mode given back, and the program's own settings never do. Any
// other is the user's, the one given back. The program's own is made afresh from it.
void adoptUsersMode() {
  termios now{};
  if (terminal.recipe == nullptr || tcgetattr(terminal.modeFd, &now) != 0 || sameSettings(now, terminal.program))
    return;
  const termios remade = terminal.recipe(now);
  terminal.found = keepsInputSettings(now, remade) ? withChanges(terminal.found, terminal.program, now, remade) : now;
  terminal.program = terminal.recipe(terminal.found);
}

// The terminal is another job's now: nothing more is drawn on it, but what shows
// nowhere on its screen is given back, the cursor shown and the colours reset (no
// move, no text), and the mode, while it is still the program's, is put back as
// found. The handled signals are blocked, SIGTTOU among them, so the driver lets a
// job in the background do both, on a terminal with TOSTOP too.
void leaveTerminal() {
  termios now{};
  const bool held = terminal.state == kHeld;
  if (held && terminal.drawn && terminal.drawFd >= 0)
    writeBefore(terminal.drawFd, terminal.restoreFd, restoreOut, restoreBytes(false),
                steadyNow() + kUnseenRestoreBudget);
  if (held && terminal.modeFd >= 0 && tcgetattr(terminal.modeFd, &now) == 0 && sameSettings(now, terminal.program))
    tcsetattr(terminal.modeFd, TCSANOW, &terminal.found);
  // What is left of a drawing cut short here is not written: the repaint on coming
  // back draws everything again.
  if (held && terminal.drawn) askForRepaint();
  terminal.state = kAway;  // -> away
}

// Takes the terminal when the job is in the foreground, and waits until it is:
// stopped, or where it cannot stop (SIGTTOU ignored), looking again now and then,
// with the signals that end the program heard meanwhile. An orphaned job does not
// wait: false, with outOfReach set. Async-signal-safe; called with the handled
// signals blocked, by the main flow and on a continue.
bool takeWhenInForeground() {
  if (!taken()) return true;
  while (!inForeground()) {
    leaveTerminal();
    if (terminal.stopsForTerminal) {
      const StopOutcome stop = stopForTerminal();
      if (stop == StopOutcome::kContinued) continue;
      if (stop == StopOutcome::kOrphaned) {
        terminal.outOfReach = 1;
        return false;
      }
    }
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, nullptr, &waiting);
    forEachEndingSignal([&](int signal) { sigdelset(&waiting, signal); });
    ppoll(nullptr, 0, &kForegroundCheck, &waiting);
  }
  const bool wasHeld = terminal.state == kHeld;
  if (terminal.modeFd >= 0) {
    adoptUsersMode();
    if (!setProgramMode()) {
      terminal.modeError = errno;
      return false;
    }
  }
  terminal.state = kHeld;                           // -> held
  if (!wasHeld && terminal.drawn) askForRepaint();  // the cursor was shown while away
  return true;
}

// Gives a held terminal back: cancels a half-sent sequence, places and shows the
// cursor, resets the colours and puts the mode back; a terminal that is another
// job's now is left as leaveTerminal leaves it.
// Undoes only what was done: a program stopped before it drew anything (started in
// the background, say) writes nothing to the terminal. A terminal that was taken is
// `next` afterwards. Async-signal-safe, bounded in time, and safe to call twice.
void giveBack(Ownership next) {
  sigset_t previous;
  blockHandledSignals(previous);  // in a handler they are blocked already
  if (terminal.state == kHeld && !inForeground()) leaveTerminal();
  if (terminal.state == kHeld) {
    const std::int64_t deadline = steadyNow() + kRestoreBudgetNanoseconds;
    if (terminal.drawFd >= 0 && terminal.drawn) sendRestore(deadline);
    if (terminal.modeFd >= 0) {
      drainBefore(terminal.modeFd, deadline);
      tcsetattr(terminal.modeFd, TCSANOW, &terminal.found);
    }
  }
  if (taken()) terminal.state = next;  // -> away on a stop's path, given back on the others
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// A signal's path: the terminal given back, then the signal takes its default
// course; where the kernel drops it (the first process of a PID namespace), the
// program still ends, with that signal's status.
[[noreturn]] void onEndingSignal(int signal) {
  giveBack(kGivenBack);
  raiseWithDefaultAction(signal);
  _exit(kSignalStatusBase + signal);
}

// Restores the terminal and stops. Going on, it takes the terminal again once the
// job is in the foreground: the stop may also have been dropped.
void onStopSignal(int signal) {
  const int savedErrno = errno;
  terminal.foundHeld = 0;
  giveBack(kAway);
  raiseWithDefaultAction(signal);  // stops here until SIGCONT
  setDisposition(signal, onStopSignal);
  takeWhenInForeground();
  errno = savedErrno;
}

// However the program was stopped (SIGSTOP cannot be caught, so nothing was given
// back), it takes the terminal again if it is not the program's, and repaints a
// terminal on its side.
void onContinue(int) {
  const int savedErrno = errno;
  terminal.foundHeld = 0;
  if (terminal.continueRepaints) askForRepaint();
  takeWhenInForeground();
  errno = savedErrno;
}

void onResize(int) { askForRepaint(); }

}  // namespace

void installSignalHandlers() {
  terminal.stopsForTerminal = installHandlers({onEndingSignal, onStopSignal, onContinue, onResize});
}

Hold takeTerminal(int modeFd, const termios& found, ModeRecipe recipe, int drawFd, const TerminalRestore& restore) {
  keepRestore(restore);
  terminal.group = getpgrp();
  terminal.modeFd = modeFd;
  terminal.drawFd = drawFd;
  char name[64];
  if (drawFd >= 0 && ttyname_r(drawFd, name, sizeof name) == 0)
    terminal.restoreFd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A caller's screen (the program draws on a socket, not a terminal) is not on the
  // program's side: a stop there loses nothing of it, so a continue repaints only what
  // a stop's giving back changed.
  terminal.continueRepaints = drawFd < 0 || isatty(drawFd);
  terminal.found = found;
  terminal.recipe = recipe;
  terminal.program = recipe ? recipe(found) : found;
  terminal.state = kAway;  // -> away, until holdTerminal finds the job in the foreground
  return holdTerminal();
}

bool restoreFits(const TerminalRestore& restore) {
  return restore.cursorAddress.size() <= kMostRestoreStringBytes &&
         restore.resetColors.size() <= kMostRestoreStringBytes && restore.showCursor.size() <= kMostRestoreStringBytes;
}

void giveBackIn(const TerminalRestore& restore) {
  // No handler may read the strings while they change.
  sigset_t previous;
  blockHandledSignals(previous);
  keepRestore(restore);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

Hold holdTerminal() {
  // Asked before every drawing and every read: a job can lose the terminal without
  // being stopped (its shell ended, and another took the terminal). An answer serves
  // until the program waits or draws: what comes between takes microseconds, as
  // between any answer and the write it was asked for.
  const bool stillFound = terminal.foundHeld && terminal.foundAtWait == waitsBegun();
  if (taken() && !(terminal.state == kHeld && (stillFound || inForeground()))) {
    // No handler may give the terminal back between the decision and the change.
    sigset_t previous;
    blockHandledSignals(previous);
    takeWhenInForeground();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
  terminal.foundHeld = terminal.state == kHeld;
  terminal.foundAtWait = waitsBegun();
  if (terminal.outOfReach) return Hold::kOutOfReach;
  if (terminal.modeError == 0) return Hold::kHeld;
  errno = terminal.modeError;  // here, or in a continue's handler
  return Hold::kModeFailed;
}

Hold holdTerminalToDraw() {
  const Hold hold = holdTerminal();
  terminal.foundHeld = 0;  // a drawing can take as long as the terminal makes it
  return hold;
}

void noteDrawing(int row, int column) {
  terminal.cursorRow = row;
  terminal.cursorColumn = column;
  terminal.drawn = 1;
}

void giveBackOnFailure() {
  sigset_t previous;
  blockHandledSignals(previous);  // and they stay blocked: the program exits next
  giveBack(kGivenBack);
}

void writeBeforeLeaving(int fd, std::string_view bytes) {
  writeBefore(fd, -1, bytes.data(), bytes.size(), steadyNow() + kRestoreBudgetNanoseconds);
}

bool giveBackAtTheEnd() {
  if (!taken()) return true;
  sigset_t previous;
  blockHandledSignals(previous);
  bool given = true;
  int error = 0;
  if (terminal.state == kHeld && terminal.modeFd >= 0 && inForeground()) {
    // What was drawn reaches the terminal first, but a terminal that reads nothing
    // does not hold the program.
    drainBefore(terminal.modeFd, steadyNow() + kRestoreBudgetNanoseconds);
    while (tcsetattr(terminal.modeFd, TCSANOW, &terminal.found) != 0) {
      if (errno == EINTR) continue;
      given = false;
      error = errno;
      break;
    }
  }
  terminal.state = kGivenBack;  // -> given back
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return given;
}
