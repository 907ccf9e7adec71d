#include "bench/bench_table.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The columns' widths.
constexpr int kFigureWidth = 48;
constexpr int kMeasuredWidth = 20;
constexpr int kBaselineWidth = 22;
constexpr int kTargetWidth = 10;
constexpr std::size_t kFormatted = 64;  // room for any one figure

void printRow(const Row& row) {
  std::printf("| %-*s | %-*s | %-*s | %-*s |\n", kFigureWidth, row.figure.c_str(), kMeasuredWidth, row.measured.c_str(),
              kBaselineWidth, row.baseline.c_str(), kTargetWidth, row.target.c_str());
}

std::string rule(int width) { return std::string(static_cast<std::size_t>(width) + 2, '-'); }

}  // namespace

std::optional<std::string> readOptions(int argc, char** argv, std::initializer_list<NumberOption> options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    bool known = false;
    for (const NumberOption& option : options)
      if (name == option.name) {
        *option.value = std::atoi(argv[i + 1]);
        known = true;
      }
    if (!known) return name;
  }
  return std::nullopt;
}

void printTable(const std::vector<Row>& rows) {
  printRow({"figure", "measured", "baseline", "target"});
  std::printf("|%s|%s|%s|%s|\n", rule(kFigureWidth).c_str(), rule(kMeasuredWidth).c_str(), rule(kBaselineWidth).c_str(),
              rule(kTargetWidth).c_str());
  for (const Row& row : rows) printRow(row);
}

std::string format(const char* pattern, double value) {
  char text[kFormatted];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}
