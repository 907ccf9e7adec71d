#include "advert/command_line.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "console/screen/output_sink.h"

namespace {

constexpr std::string_view kHelpOptions[] = {"--help", "-h"};
constexpr std::string_view kVersionOptions[] = {"--version", "-V"};

constexpr std::string_view kHelpText =
    "Usage: nightcisterns-ad [--help | --version]\n"
    "A full-screen colour advertisement for the Nightcisterns bulletin board, as it\n"
    "ran on a PC under DOS. Escape ends the message; the credit fades in and the\n"
    "program ends. Other arguments, such as a door's node number or drop file, are\n"
    "ignored.\n"
    "  -h, --help     show this help and end\n"
    "  -V, --version  show the version and end\n"
    "The manual: man 6 nightcisterns-ad\n";

constexpr std::string_view kVersionText = "nightcisterns-ad " NIGHTCISTERNS_VERSION "\n";

constexpr int kFailureStatus = 1;

bool isOneOf(std::string_view argument, std::span<const std::string_view> options) {
  for (const std::string_view option : options)
    if (argument == option) return true;
  return false;
}

}  // namespace

CommandLineRequest commandLineRequest(std::span<const char* const> arguments) {
  for (const char* argument : arguments) {
    if (argument == nullptr) continue;
    if (isOneOf(argument, kHelpOptions)) return CommandLineRequest::kHelp;
    if (isOneOf(argument, kVersionOptions)) return CommandLineRequest::kVersion;
  }
  return CommandLineRequest::kRunAdvert;
}

int answerRequest(CommandLineRequest request) {
  const std::string_view text = request == CommandLineRequest::kHelp ? kHelpText : kVersionText;
  if (writeAll(STDOUT_FILENO, text)) return 0;
  const std::string message =
      std::string("nightcisterns-ad: cannot write to the standard output: ") + std::strerror(errno) + "\n";
  writeAll(STDERR_FILENO, message);
  return kFailureStatus;
}
