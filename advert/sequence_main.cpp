// The program's entry point. A request (help, version, the ANSI art file) is
// answered before the console starts, so the terminal is left as it is; a drop file
// named by --drop-file tells the console where its caller is; every other argument
// is ignored, as a door's node number is.
#include <span>

#include "advert/command_line.h"
#include "advert/sequence.h"
#include "console/program/program_console.h"

int main(int argc, char** argv) {
  const std::span<const char* const> arguments(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  const CommandLine line = readCommandLine(arguments);
  if (line.request != CommandLineRequest::kRunAdvert) return answerRequest(line.request);
  runAdvert(startProgram(line.dropFile));
}
