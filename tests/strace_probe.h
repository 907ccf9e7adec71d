// strace as the tests run it: what the program asks of the system, seen from
// outside, and faults injected into its calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Why strace cannot trace here (not installed, or not allowed to), or nothing.
std::optional<std::string> straceUnavailable();
// The words that run `command` under strace, quiet, with these options (a filter
// such as "-e", "trace=write"), writing its trace to `traceFile` ("/dev/null": none).
std::vector<std::string> underStrace(const std::string& traceFile, const std::vector<std::string>& options,
                                     const std::vector<std::string>& command);
// What strace wrote, one call a line.
std::vector<std::string> traceLines(const std::string& traceFile);
