// The terminal device: its input mode, its size, and giving it back on every way
// out, signals included.
#pragma once

#include <termios.h>

// Input without echo, line editing, signal keys, flow control or CR translation, so
// that every key arrives as its code; output processing stays as it is.
termios programInputMode(const termios& found);

// Sets the mode with TCSADRAIN: keys already typed stay waiting.
bool setInputMode(int fd, const termios& mode);

// The terminal's size; 25 x 80 when the terminal does not say.
void terminalSize(int fd, int& rows, int& columns);

// Installs the handlers that give the terminal back before the program dies by a
// signal, stops, or goes on after a stop. A signal ignored at the start stays ignored.
void installSignalHandlers();

// From here on, every way out puts `found` back on `modeFd` and shows the cursor
// on `drawFd` (either may be -1).
void takeTerminal(int modeFd, const termios& found, int drawFd);

// Where the cursor goes when the terminal is given back.
void noteCursor(int row, int column);

// Gives the terminal back: cancels a half-sent sequence, places and shows the
// cursor, resets the colours and puts the input mode back. Async-signal-safe, and
// safe to call twice.
void restoreTerminal();

// Puts the input mode back as found, at the normal end, after which signals no
// longer touch the terminal.
void releaseTerminal();

// True once after a resize or a continue: the terminal must be repainted whole.
bool takeRepaintRequest();
