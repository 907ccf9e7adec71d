// The terminal's termios recipes and its size.
#pragma once

#include <termios.h>

// Input without echo, line editing, signal keys, flow control or CR translation, so
// that every key arrives as its code; output without processing (OPOST off), so that
// the terminal gets the program's bytes as they are.
termios programMode(const termios& found);

// For a terminal that only shows the picture while the keys come from elsewhere: no
// echo, so typed keys do not spoil the picture, and output without processing; its
// signal keys and everything else stay as its owner set them.
termios quietMode(const termios& found);

// Whether two modes set the same: flags and control characters, speeds aside.
// Async-signal-safe.
bool sameSettings(const termios& a, const termios& b);

// Whether `mode` keeps the input settings a recipe makes: `remade`, the recipe's mode
// made of `mode`, has the same input flags and control characters. Async-signal-safe.
bool keepsInputSettings(const termios& mode, const termios& remade);

// `found` with the changes that `now` made to the program's mode `program`: the
// flags and control characters set otherwise in `now`, but for those the recipe sets
// (`remade`, the recipe's mode made of `now`, has them otherwise). Async-signal-safe.
termios withChanges(const termios& found, const termios& program, const termios& now, const termios& remade);

// The terminal's size; 25 x 80 when the terminal does not say.
void terminalSize(int fd, int& rows, int& columns);
