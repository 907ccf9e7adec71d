// What the presentation may do with the console: the five drawing operations, and
// the end of the program. A test drives a phase through a recording implementation.
#pragma once

#include <string_view>

#include "console/text_screen.h"

class Console {
 public:
  virtual ~Console() = default;
  virtual void clear() = 0;
  virtual void setColor(ColorIndex color) = 0;
  virtual void locate(int row, int column) = 0;
  virtual void write(std::string_view text) = 0;
  virtual void writeLine(std::string_view text) = 0;
  [[noreturn]] virtual void endProgram() = 0;
};
