// The console's start and end, and the one console of the program: the TextScreen
// drawn on the terminal, or its text sent to redirected standard output.
#pragma once

#include <termios.h>

#include "console/console.h"

struct ConsoleState {
  bool inputIsConsole = false;
  bool outputIsConsole = false;
  int terminalFd = -1;  // the terminal that shows the picture; -1: none
  int modeFd = -1;      // the terminal whose input mode the program changed
  termios savedMode{};
};

// Records the ConsoleState, sets the terminal's input mode and returns the console.
// Runs once, before anything is drawn.
Console& startProgram();

// The cells stay, the cursor is shown at the screen's cursor, the colours are reset
// and the input mode is put back as found; the program exits with status 0.
[[noreturn]] void endProgram();
