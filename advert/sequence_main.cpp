// The program's entry point. A help or version request is answered before the
// console starts, so the terminal is left as it is; every other argument is
// ignored, as a door's node number and drop file are.
#include <span>

#include "advert/command_line.h"
#include "advert/sequence.h"
#include "console/program/program_console.h"

int main(int argc, char** argv) {
  const std::span<const char* const> arguments(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  const CommandLineRequest request = commandLineRequest(arguments);
  if (request != CommandLineRequest::kRunAdvert) return answerRequest(request);
  runAdvert(startProgram());
}
