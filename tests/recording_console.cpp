#include "tests/recording_console.h"

#include <algorithm>

#include <gtest/gtest.h>

void RecordingConsole::clear() {
  calls.push_back({ConsoleCall::Kind::kClear, 0, 0, {}});
  screen.clear();
}

void RecordingConsole::setColor(ColorIndex color) {
  calls.push_back({ConsoleCall::Kind::kSetColor, color, 0, {}});
  screen.setColor(color);
}

void RecordingConsole::locate(int row, int column) {
  calls.push_back({ConsoleCall::Kind::kLocate, row, column, {}});
  screen.locate(row, column);
}

void RecordingConsole::write(std::string_view text) {
  calls.push_back({ConsoleCall::Kind::kWrite, 0, 0, std::string(text)});
  screen.write(text);
}

void RecordingConsole::writeLine(std::string_view text) {
  calls.push_back({ConsoleCall::Kind::kWriteLine, 0, 0, std::string(text)});
  screen.writeLine(text);
}

KeyCode RecordingConsole::pollKey() {
  calls.push_back({ConsoleCall::Kind::kPollKey, 0, 0, {}});
  ++polls;
  if (polls > pollLimit) throw PollLimitReached{};
  if (const auto typed = keysTypedBeforePoll.find(polls); typed != keysTypedBeforePoll.end())
    waitingKeys.insert(waitingKeys.end(), typed->second.begin(), typed->second.end());
  if (waitingKeys.empty()) return kNoKey;
  const KeyCode key = waitingKeys.front();
  waitingKeys.pop_front();
  return key;
}

void RecordingConsole::pause(float seconds) {
  calls.push_back({ConsoleCall::Kind::kPause, 0, 0, {}});
  pauseOn(clock, seconds);
}

int countCalls(const std::vector<ConsoleCall>& calls, ConsoleCall::Kind kind) {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const ConsoleCall& call) { return call.kind == kind; }));
}

void PrintTo(const ConsoleCall& call, std::ostream* out) {
  using Kind = ConsoleCall::Kind;
  switch (call.kind) {
    case Kind::kClear: *out << "clear()"; break;
    case Kind::kSetColor: *out << "setColor(" << call.first << ")"; break;
    case Kind::kLocate: *out << "locate(" << call.first << ", " << call.second << ")"; break;
    case Kind::kWrite: *out << "write(" << testing::PrintToString(call.text) << ")"; break;
    case Kind::kWriteLine: *out << "writeLine(" << testing::PrintToString(call.text) << ")"; break;
    case Kind::kPollKey: *out << "pollKey()"; break;
    case Kind::kPause: *out << "pause()"; break;
  }
}
