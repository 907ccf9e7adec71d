// What the presentation may do with the console: the five drawing operations, the
// key poll, the pause, and the end of the program. A test drives a phase through a
// recording implementation with scripted keys and a fake clock.
#pragma once

#include <cstdlib>
#include <string_view>

#include "console/key_code.h"
#include "console/text_screen.h"

class Console {
 public:
  virtual ~Console() = default;
  virtual void clear() = 0;
  virtual void setColor(ColorIndex color) = 0;
  virtual void locate(int row, int column) = 0;
  virtual void write(std::string_view text) = 0;
  virtual void writeLine(std::string_view text) = 0;
  // At most one waiting key, oldest first; kNoKey at once when none is waiting.
  virtual KeyCode pollKey() = 0;
  // Waits until the clock has advanced by `seconds`.
  virtual void pause(float seconds) = 0;
  // Ends the program; never returns.
  [[noreturn]] void endProgram() {
    finishProgram();
    std::abort();  // a console's finish does not come back; never run on if it did
  }

 protected:
  virtual void finishProgram() = 0;
};
