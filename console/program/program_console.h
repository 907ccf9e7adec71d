// The console's start and end, and the one console of the program: the TextScreen
// drawn on the terminal, or its text sent to redirected standard output.
#pragma once

#include "console/console.h"

// Finds where the picture goes and the keys come from (the terminal, redirected
// input and output, a caller on a socket, or the line the drop file at
// `dropFilePath` hands over), takes the terminal in the program's mode and returns
// the console. Runs once, before anything is drawn. A drop file that cannot be used
// ends the program with a message and status 1, the terminal untouched.
Console& startProgram(const char* dropFilePath = nullptr);

// The cells stay, the cursor is shown at the screen's cursor, the colours are reset
// and the input mode is put back as found; the program exits with status 0.
[[noreturn]] void endProgram();
