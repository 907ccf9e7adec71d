// What the command line asks for. The advertisement reads few arguments of its
// own: a help or version request, the title written as an ANSI art file, and the
// drop file BBS software writes for a door, named by --drop-file. Every other
// argument, a door's node number or a bare drop-file path, is ignored. Requests are
// answered before the terminal is touched.
#pragma once

#include <span>
#include <string_view>

enum class CommandLineRequest { kRunAdvert, kHelp, kVersion, kAnsiArt, kDropFileMissing };

struct CommandLine {
  CommandLineRequest request = CommandLineRequest::kRunAdvert;
  const char* dropFile = nullptr;  // the path given with --drop-file; the last one counts
};

// What the arguments (the program's name left out) ask for: the first help, version
// or ANSI art option among them, else the advertisement, with the drop file named;
// --drop-file without a path is kDropFileMissing.
CommandLine readCommandLine(std::span<const char* const> arguments);
CommandLineRequest commandLineRequest(std::span<const char* const> arguments);

// Writes the answer to a request other than kRunAdvert, to standard output (a
// message on standard error for kDropFileMissing), and gives the exit status: 0, or
// 1 with a message on standard error when standard output cannot be written.
int answerRequest(CommandLineRequest request);
