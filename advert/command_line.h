// What the command line asks for. The advertisement reads no argument of its
// own: a bulletin board passes a door its node number and drop file, and those
// are ignored. Only a help or version request is answered, before the terminal
// is touched.
#pragma once

#include <span>
#include <string_view>

enum class CommandLineRequest { kRunAdvert, kHelp, kVersion };

// The first help or version option among the arguments (the program's name left
// out), or kRunAdvert if there is none.
CommandLineRequest commandLineRequest(std::span<const char* const> arguments);

// Writes the answer to standard output and gives the exit status: 0, or 1 with a
// message on standard error when standard output cannot be written.
int answerRequest(CommandLineRequest request);
