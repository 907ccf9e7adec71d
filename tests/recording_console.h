// A console that records every call and applies the drawing to a TextScreen model,
// so a phase can be checked call by call and cell by cell.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"

struct ConsoleCall {
  enum class Kind { kClear, kSetColor, kLocate, kWrite, kWriteLine } kind;
  int first = 0;   // setColor: the colour; locate: the row
  int second = 0;  // locate: the column
  std::string text;
  friend bool operator==(const ConsoleCall&, const ConsoleCall&) = default;
};

struct ProgramEnded {};

class RecordingConsole : public Console {
 public:
  void clear() override;
  void setColor(ColorIndex color) override;
  void locate(int row, int column) override;
  void write(std::string_view text) override;
  void writeLine(std::string_view text) override;
  [[noreturn]] void endProgram() override { throw ProgramEnded{}; }

  std::vector<ConsoleCall> calls;
  TextScreen screen;
};

int countCalls(const std::vector<ConsoleCall>& calls, ConsoleCall::Kind kind);
