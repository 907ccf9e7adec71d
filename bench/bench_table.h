// What the benchmarks share of their command line and their output: options that
// are whole numbers, and the one table each prints.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// An option given as `--name value`, the value a whole number.
struct NumberOption {
  const char* name;  // with its dashes: "--seconds"
  int* value;
};
// Reads the command line's pairs into the options they name; the first name that
// is none of them, or nothing.
std::optional<std::string> readOptions(int argc, char** argv, std::initializer_list<NumberOption> options);

// One row of the table: the figure, what was measured, its spread or what it stands
// beside, and the target.
struct Row {
  std::string figure;
  std::string measured;
  std::string baseline;
  std::string target;
};
// The row of a figure that could not be taken: it says why, and fails the run.
Row unmeasured(const std::string& figure, const std::string& why);
// Prints the table in Markdown, each column as wide as its widest cell; false when
// some row was not measured.
bool printTable(const std::vector<Row>& rows);
// A count and its noun: "no spinners", "1 repetition", "5 repetitions".
std::string counted(long count, const std::string& noun);
// A figure as its printf pattern writes it ("%.1f ms").
std::string format(const char* pattern, double value);
