// The terminal device: its input mode, its size, and giving it back on every way
// out, signals included.
#pragma once

#include <string_view>
#include <termios.h>

// Input without echo, line editing, signal keys, flow control or CR translation, so
// that every key arrives as its code; output processing stays as it is.
termios programInputMode(const termios& found);

// Sets the mode with TCSADRAIN: keys already typed stay waiting.
bool setInputMode(int fd, const termios& mode);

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

// From here on the program holds the terminal: `modeFd` (or -1) in the program's
// input mode, drawn on through `drawFd` (or -1). Every way out gives it back.
void takeTerminal(int modeFd, const termios& found, int drawFd, const TerminalRestore& restore = {});

// Makes sure the program holds the terminal before it draws or reads: after a stop
// it takes the mode again, and while it is a background job it stops, as a job that
// needs the terminal does, until it is brought to the foreground.
void holdTerminal();

// Where the cursor goes when the terminal is given back.
void noteCursor(int row, int column);

// Gives the terminal back: cancels a half-sent sequence, places and shows the
// cursor, resets the colours and puts the input mode back. Async-signal-safe, safe
// to call twice, and bounded in time when the terminal reads nothing. A terminal
// that now belongs to another job is left alone.
void restoreTerminal();

// Puts the input mode back as found, at the normal end, after which signals no
// longer touch the terminal.
void releaseTerminal();

// True once after a resize or a continue: the terminal must be repainted whole.
bool takeRepaintRequest();
