// A console that records every call and applies the drawing to a TextScreen model,
// with scripted keys and a fake clock, so a phase can be checked call by call.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "tests/fake_clock.h"
#include "tests/printers.h"

struct ConsoleCall {
  enum class Kind { kClear, kSetColor, kLocate, kWrite, kWriteLine, kPollKey, kPause } kind;
  int first = 0;   // setColor: the colour; locate: the row
  int second = 0;  // locate: the column
  std::string text;
  friend bool operator==(const ConsoleCall&, const ConsoleCall&) = default;
};

// A call as it was made: locate(20, 16), writeLine("..."), in a failure.
void PrintTo(const ConsoleCall& call, std::ostream* out);

struct ProgramEnded {};
struct PollLimitReached {};

class RecordingConsole : public Console {
 public:
  void clear() override;
  void setColor(ColorIndex color) override;
  void locate(int row, int column) override;
  void write(std::string_view text) override;
  void writeLine(std::string_view text) override;
  KeyCode pollKey() override;
  void pause(float seconds) override;

  std::vector<ConsoleCall> calls;
  TextScreen screen;
  FakeClock clock{100 * 1'000'000'000LL};
  std::deque<KeyCode> waitingKeys;
  std::map<int, std::vector<KeyCode>> keysTypedBeforePoll;  // poll number (from 1) -> keys
  int polls = 0;
  int pollLimit = 100000;  // a marquee that never sees Escape stops the test here

 protected:
  void finishProgram() override { throw ProgramEnded{}; }
};

int countCalls(const std::vector<ConsoleCall>& calls, ConsoleCall::Kind kind);
