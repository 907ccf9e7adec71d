// The terminal device: its input mode and its size.
#pragma once

#include <termios.h>

// Input without echo, line editing, signal keys, flow control or CR translation, so
// that every key arrives as its code; output processing stays as it is.
termios programInputMode(const termios& found);

// Sets the mode with TCSADRAIN: keys already typed stay waiting.
bool setInputMode(int fd, const termios& mode);

// The terminal's size; 25 x 80 when the terminal does not say.
void terminalSize(int fd, int& rows, int& columns);
