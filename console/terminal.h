// The terminal device: its input mode, its size, and giving it back on every way
// out, signals included.
#pragma once

#include <poll.h>
#include <string_view>
#include <termios.h>

// Input without echo, line editing, signal keys, flow control or CR translation, so
// that every key arrives as its code; output processing stays as it is.
termios programInputMode(const termios& found);

// For a terminal that only shows the picture while the keys come from elsewhere: no
// echo, so typed keys do not spoil the picture; its signal keys and everything else
// stay as its owner set them.
termios quietInputMode(const termios& found);

// The terminal's size; 25 x 80 when the terminal does not say.
void terminalSize(int fd, int& rows, int& columns);

// Installs the handlers that give the terminal back before the program dies by a
// signal or stops, and unblocks the signals it handles, whatever mask it inherited.
// A signal ignored at the start stays ignored.
void installSignalHandlers();

// What giving the terminal back sends, in the terminal type's own strings: its
// cursor address (terminfo's cup, expanded there for the cursor's place), its
// attribute reset and its cursor-show (none when it has none), and CAN first where
// the terminal ends a cut-short sequence with it.
struct TerminalRestore {
  std::string_view cursorAddress = "\x1b[%i%p1%d;%p2%dH";
  std::string_view resetColors = "\x1b[0m";
  std::string_view showCursor = "\x1b[?25h";
  bool cancelsSequences = true;
};

// How the program's mode is made from the mode the user gave the terminal.
using ModeRecipe = termios (*)(const termios& found);

// What holding the terminal came to.
enum class Hold {
  kHeld,
  kModeFailed,  // the mode cannot be set: errno says why
  kOutOfReach,  // the terminal is another job's and no shell can bring this one back
};

// From here on the program holds the terminal: `modeFd` (or -1) in the mode
// `recipe` makes of `found` (none: as found), drawn on through `drawFd` (or -1).
// Every way out gives it back.
Hold takeTerminal(int modeFd, const termios& found, ModeRecipe recipe, int drawFd, const TerminalRestore& restore = {});

// Makes sure the program holds the terminal before it draws or reads; asked every
// time, since a job can lose the terminal without a stop. A job that is not in the
// foreground writes nothing, puts the mode back while it is still the program's, and
// stops, as a job that needs the terminal does, or waits without a sound when it
// cannot stop, until it is brought to the foreground; an orphaned job, which no
// shell can bring back, does not wait. Every continue does the same in its handler,
// and takes the mode again if it is not the program's: a mode found then is the
// user's, the one given back at the end. An ending signal ends the program while it
// waits, as at any other moment.
Hold holdTerminal();

// Where the cursor goes when the terminal is given back.
void noteCursor(int row, int column);

// Gives the terminal back: cancels a half-sent sequence, places and shows the
// cursor, resets the colours and puts the input mode back. Async-signal-safe, safe
// to call twice, and bounded in time when the terminal reads nothing: a terminal
// that holds its output loses the frames still queued to the restore's bytes, and
// gets its mode back regardless. No handled signal can cut it short, and the
// terminal counts as given back only once it has been. A terminal that now belongs
// to another job gets only its mode back, and only while it is still the program's.
void restoreTerminal();

// The main flow's way out on a failure: the handled signals stay blocked from here
// on, so none can cut the giving back short, and the program must exit next.
void giveBackTerminal();

// What a way out writes after giving the terminal back: what `fd` takes within the
// time a restore may take, blocking or not.
void writeBeforeLeaving(int fd, std::string_view bytes);

// Puts the input mode back as found, at the normal end, after which signals no
// longer touch the terminal. False, with errno set, when the mode could not be put
// back.
bool releaseTerminal();

// True once after a resize or a continue: the terminal must be repainted whole.
bool takeRepaintRequest();
// Whether a repaint is asked for and not yet taken: what is left of an interrupted
// drawing need not go out, since the repaint draws everything again.
bool repaintRequested();

// Waits as ppoll does, for one of `watched` or the end of `timeout` (none: no end),
// or until a signal comes. A continue or a resize asked for before the wait ends it
// at once, with EINTR: the handled signals are blocked while that is looked at, and
// unblocked by the wait itself, so no signal that comes just before goes unseen.
int waitHeedingSignals(pollfd* watched, nfds_t count, const timespec* timeout);
