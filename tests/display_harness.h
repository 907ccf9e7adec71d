// The terminal display drawing a TextScreen into libvterm, checked cell by cell.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/description/terminal_spelling.h"
#include "console/screen/terminal_display.h"
#include "tests/harness/vterm_screen.h"

struct VtermSink final : OutputSink {
  explicit VtermSink(VtermScreen& terminal) : screen(terminal) {}
  void send(std::string_view bytes) override {
    screen.feed(bytes);
    last.assign(bytes);
    total += bytes.size();
    ++writes;
    if (editsCharacters(bytes)) ++shiftingWrites;
  }
  // Whether the bytes hold a character delete or insert, CSI n P or CSI n @.
  static bool editsCharacters(std::string_view bytes) {
    for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos; at = bytes.find("\x1b[", at + 1)) {
      std::size_t end = at + 2;
      while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
      if (end < bytes.size() && (bytes[end] == 'P' || bytes[end] == '@')) return true;
    }
    return false;
  }
  VtermScreen& screen;
  std::string last;
  std::size_t total = 0;
  int writes = 0;
  int shiftingWrites = 0;
};

// A profile made or changed by hand, spelled as describe spells the ones it makes.
inline TerminalProfile spelled(TerminalProfile profile) {
  spellProfile(profile);
  return profile;
}

// libvterm read as a terminal of this type reads: code page 437, bold as bright.
void showAs(VtermScreen& terminal, const TerminalProfile& profile);

// A Console whose every operation goes to the model and then to the display.
class DisplayConsole;
testing::AssertionResult showsModel(const DisplayConsole& console);

class DisplayConsole : public Console {
 public:
  DisplayConsole(int rows, int columns, TerminalProfile profile = spelled({}))
      : terminal(rows, columns), sink(terminal), display(sink, profile, rows, columns) {
    showAs(terminal, profile);
  }
  void clear() override {
    screen.clear();
    show();
  }
  void setColor(ColorIndex color) override {
    screen.setColor(color);
    show();
  }
  void locate(int row, int column) override {
    screen.locate(row, column);
    show();
  }
  void write(std::string_view text) override {
    screen.write(text);
    show();
  }
  void writeLine(std::string_view text) override {
    screen.writeLine(text);
    show();
  }
  KeyCode pollKey() override { return kNoKey; }
  void pause(float) override {}

  // After every operation the terminal must show the model; failures are kept.
  void show() {
    display.update(screen);
    if (!checking) return;
    const testing::AssertionResult shown = showsModel(*this);
    if (!shown && failures.size() < 5) failures.push_back(shown.message());
  }
  void resize(int rows, int columns) {
    terminal.resize(rows, columns);
    display.resize(rows, columns);
  }

  VtermScreen terminal;
  VtermSink sink;
  TerminalDisplay display;
  TextScreen screen;
  bool checking = true;
  std::vector<std::string> failures;

 protected:
  void finishProgram() override { throw std::logic_error("the display test does not end the program"); }
};

// Every visible cell of the grid shows the model's glyph, in its colour unless it is
// blank, on black; nothing is drawn outside the grid; the cursor stays hidden where
// the terminal type can hide it.
testing::AssertionResult showsModel(const DisplayConsole& console);
testing::AssertionResult showsModel(const VtermScreen& terminal, const TextScreen& screen,
                                    const TerminalProfile& profile);
