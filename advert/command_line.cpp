#include "advert/command_line.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "advert/ansi_art.h"
#include "console/screen/output_sink.h"

namespace {

constexpr std::string_view kHelpOptions[] = {"--help", "-h"};
constexpr std::string_view kVersionOptions[] = {"--version", "-V"};
constexpr std::string_view kAnsiArtOption = "--ansi-art";
constexpr std::string_view kDropFileOption = "--drop-file";
constexpr std::string_view kDropFileJoined = "--drop-file=";

constexpr std::string_view kHelpText =
    "Usage: nightcisterns-ad [--drop-file PATH] | --ansi-art | --help | --version\n"
    "A full-screen colour advertisement for the Nightcisterns bulletin board, as it\n"
    "ran on a PC under DOS. Escape ends the message; the credit fades in and the\n"
    "program ends. Other arguments, such as a door's node number, are ignored.\n"
    "  --drop-file PATH  run as a door of BBS software: the caller's emulation, baud\n"
    "                    rate and connection from its DOOR32.SYS, DOOR.SYS or\n"
    "                    DORINFO1.DEF\n"
    "  --ansi-art        write the title as an ANSI art file (code page 437, SAUCE)\n"
    "                    to standard output and end\n"
    "  -h, --help        show this help and end\n"
    "  -V, --version     show the version and end\n"
    "The manual: man 6 nightcisterns-ad\n";

constexpr std::string_view kVersionText = "nightcisterns-ad " NIGHTCISTERNS_VERSION "\n";

constexpr int kFailureStatus = 1;

bool isOneOf(std::string_view argument, std::span<const std::string_view> options) {
  for (const std::string_view option : options)
    if (argument == option) return true;
  return false;
}

}  // namespace

CommandLine readCommandLine(std::span<const char* const> arguments) {
  CommandLine line;
  bool missingPath = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const char* argument = arguments[at];
    if (argument == nullptr) continue;
    const std::string_view word = argument;
    if (isOneOf(word, kHelpOptions)) return {CommandLineRequest::kHelp, nullptr};
    if (isOneOf(word, kVersionOptions)) return {CommandLineRequest::kVersion, nullptr};
    if (word == kAnsiArtOption) return {CommandLineRequest::kAnsiArt, nullptr};
    if (word == kDropFileOption) {
      // The next argument is the path, whatever it looks like.
      const bool given = at + 1 < arguments.size() && arguments[at + 1] != nullptr && *arguments[at + 1] != '\0';
      line.dropFile = given ? arguments[at + 1] : nullptr;
      missingPath = !given;
      ++at;
    } else if (word.starts_with(kDropFileJoined)) {
      const bool given = word.size() > kDropFileJoined.size();
      line.dropFile = given ? argument + kDropFileJoined.size() : nullptr;
      missingPath = !given;
    }
  }
  if (missingPath) line.request = CommandLineRequest::kDropFileMissing;
  return line;
}

CommandLineRequest commandLineRequest(std::span<const char* const> arguments) {
  return readCommandLine(arguments).request;
}

int answerRequest(CommandLineRequest request) {
  if (request == CommandLineRequest::kDropFileMissing) {
    writeAll(STDERR_FILENO, "nightcisterns-ad: --drop-file needs the drop file's path\n");
    return kFailureStatus;
  }
  const std::string art = request == CommandLineRequest::kAnsiArt ? ansiArtFile(todaysSauceDate()) : std::string();
  const std::string_view text = request == CommandLineRequest::kHelp      ? kHelpText
                                : request == CommandLineRequest::kAnsiArt ? std::string_view(art)
                                                                          : kVersionText;
  if (writeAll(STDOUT_FILENO, text)) return 0;
  const std::string message =
      std::string("nightcisterns-ad: cannot write to the standard output: ") + std::strerror(errno) + "\n";
  writeAll(STDERR_FILENO, message);
  return kFailureStatus;
}
