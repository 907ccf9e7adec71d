/*
 * Reads a benchmark's command line into integers and prints its results as one aligned Markdown
 * table. Rows are plain strings: format() and counted() build the text of cells, and unmeasured()
 * marks a failed figure by a prefix in its measured cell. printTable() looks for that same prefix
 * to decide its result, so the two must keep sharing kUnmeasured.
 */
#include "bench/bench_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t kFormatted = 64;  // room for any one figure
constexpr char kUnmeasured[] = "not measured: ";

const Row kHeading = {"figure", "measured", "spread or baseline", "target"};

// Columns on the screen: UTF-8's continuation bytes take none ("µs").
std::size_t columns(const std::string& text) {
  // "µs" is three bytes, C2 B5 73; B5 is a continuation byte, so the text counts as two columns.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

std::string padded(const std::string& text, std::size_t width) {
  // The min keeps the unsigned subtraction from wrapping when the text is wider than the column.
  return text + std::string(width - std::min(width, columns(text)), ' ');
}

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
  // An even argc leaves a name without its value: for "prog --a 1 --b" argc is 4, the loop ends
  // after the first pair and "--b" is returned.
  if (argc % 2 == 0) return argv[argc - 1];
  return std::nullopt;
}

Row unmeasured(const std::string& figure, const std::string& why) { return {figure, kUnmeasured + why, "", ""}; }

bool printTable(const std::vector<Row>& rows) {
  std::vector<std::string Row::*> cells = {&Row::figure, &Row::measured, &Row::baseline, &Row::target};
  std::vector<std::size_t> widths;
  for (const auto cell : cells) {
    std::size_t width = columns(kHeading.*cell);
    for (const Row& row : rows) width = std::max(width, columns(row.*cell));
    widths.push_back(width);
  }
  const auto print = [&](const Row& row) {
    for (std::size_t i = 0; i < cells.size(); ++i) std::printf("| %s ", padded(row.*cells[i], widths[i]).c_str());
    std::printf("|\n");
  };
  print(kHeading);
  for (const std::size_t width : widths) std::printf("|%s", std::string(width + 2, '-').c_str());
  std::printf("|\n");
  bool measured = true;
  for (const Row& row : rows) {
    print(row);
    if (row.measured.rfind(kUnmeasured, 0) == 0) {
      std::fprintf(stderr, "%s: %s\n", row.figure.c_str(), row.measured.c_str());
      measured = false;
    }
  }
  std::fflush(stdout);
  return measured;
}

std::string counted(long count, const std::string& noun) {
  if (count == 0) return "no " + noun + "s";
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string format(const char* pattern, double value) {
  char text[kFormatted];
  // Longer text is cut to 63 characters and the terminator.
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}
