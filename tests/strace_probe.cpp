#include "tests/strace_probe.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

constexpr const char* kStrace = "/usr/bin/strace";

}  // namespace

std::optional<std::string> straceUnavailable() {
  if (access(kStrace, X_OK) != 0) return "strace is not installed";
  // A container or a security module may forbid ptrace.
  if (std::system((std::string(kStrace) + " -qq -o /dev/null /bin/true > /dev/null 2>&1").c_str()) != 0)
    return "strace may not trace here";
  return std::nullopt;
}

std::vector<std::string> underStrace(const std::string& traceFile, const std::vector<std::string>& options,
                                     const std::vector<std::string>& command) {
  std::vector<std::string> words = {kStrace, "-qq", "-o", traceFile};
  words.insert(words.end(), options.begin(), options.end());
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

std::vector<std::string> traceLines(const std::string& traceFile) {
  std::vector<std::string> lines;
  std::ifstream file(traceFile);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}
