// Who owns the terminal: taking it, holding it while the job is in the foreground,
// and giving it back on every way out, signals included.
#pragma once

#include <cstddef>
#include <string_view>
#include <termios.h>

// Installs the handlers that give the terminal back before the program dies by a
// signal or stops, take it again on a continue and ask for a repaint on a resize
// (see signals.h).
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

// The longest cursor address, attribute reset or cursor-show a restore keeps: well
// above any description's (the longest installed reset and cursor-show are 25 bytes).
constexpr std::size_t kMostRestoreStringBytes = 4096;
// Whether every string of `restore` fits where the handlers keep it, to be sent whole.
bool restoreFits(const TerminalRestore& restore);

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
// Every way out gives it back, in the strings of `restore` (one that does not fit
// is sent as none).
Hold takeTerminal(int modeFd, const termios& found, ModeRecipe recipe, int drawFd, const TerminalRestore& restore = {});

// The terminal turned out to be of another type (a caller's that came late): every
// way out from now on gives it back in these strings, which must fit.
void giveBackIn(const TerminalRestore& restore);

// Makes sure the program holds the terminal before it draws or reads; asked every
// time, since a job can lose the terminal without a stop (an answer serves until the
// program next waits or draws, or a stop or continue comes). A job that is not in the
// foreground draws nothing more: it shows the cursor and resets the colours (no move,
// no text), puts the mode back while it is still the program's, and stops, as a job
// that needs the terminal does, or waits without a sound when it cannot stop, until
// it is brought to the foreground; an orphaned job, which no shell can bring back,
// does not wait. Every continue does the same in its handler, and takes the mode
// again if it is not the program's: a mode found then that keeps the program's input
// settings is the program's with a change made from outside, which joins the mode
// given back at the end; any other is the user's, the one given back. An ending
// signal ends the program while it waits, as at any other moment.
Hold holdTerminal();
// The same before a drawing, whose writes may take as long as the terminal makes
// them: the next drawing or read asks again.
Hold holdTerminalToDraw();

// Something was drawn: the cursor is hidden from now on, and given back at
// `row`, `column`.
void noteDrawing(int row, int column);

// The three ways of giving the terminal back, one for each path out. Each cancels a
// half-sent sequence, places and shows the cursor, resets the colours and puts the
// mode back, bounded in time when the terminal reads nothing: a terminal that holds
// its output loses the frames still queued to the restore's bytes, and gets its mode
// back regardless. A terminal that is another job's now gets only the cursor shown and
// the colours reset, and its mode back only while it is still the program's. Nothing
// is sent when nothing was drawn.
//
// A signal's path is the handlers' own: the terminal given back, then the signal's
// default action.
//
// A failure's path (a failed write or read, a caller that hung up, a job out of
// reach): the handled signals stay blocked from here on, so none can cut the giving
// back short, and the program must exit next.
void giveBackOnFailure();

// What a way out writes after giving the terminal back: what `fd` takes within the
// time a restore may take, blocking or not.
void writeBeforeLeaving(int fd, std::string_view bytes);

// The normal end: what was drawn reaches the terminal (within the same bound), and
// the mode is put back as found, after which signals no longer touch the terminal.
// False, with errno set, when the mode could not be put back.
bool giveBackAtTheEnd();
