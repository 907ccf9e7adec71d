#include <random>
#include <string>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "advert/sequence.h"
#include "console/description/terminal_description.h"
#include "console/description/terminal_spelling.h"
#include "console/description/terminfo_parameters.h"
#include "tests/display_harness.h"
#include "tests/harness/picture.h"
#include "tests/terminfo_checks.h"

namespace {

struct Size {
  int rows;
  int columns;
};

std::string sizeName(const testing::TestParamInfo<Size>& info) {
  return std::to_string(info.param.rows) + "x" + std::to_string(info.param.columns);
}

const Size kSizes[] = {{25, 80}, {24, 80}, {25, 79}, {12, 40}, {30, 100}, {26, 81}, {25, 70}, {1, 1}};

void PrintTo(const Size& size, std::ostream* out) { *out << size.rows << "x" << size.columns; }

class DisplaySizes : public testing::TestWithParam<Size> {};

TEST_P(DisplaySizes, TitleShowsAsTheModelAfterEveryOperation) {
  DisplayConsole console(GetParam().rows, GetParam().columns);
  paintTitle(console);
  EXPECT_EQ(console.failures, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(TerminalDisplay, DisplaySizes, testing::ValuesIn(kSizes), sizeName);

// Random operations, with scrolling text in a window among them so that rows move
// sideways as a marquee's do.
struct RandomCase {
  const char* name;
  Size size;
  TerminalProfile profile;
  unsigned seed;
  bool lightTheme = false;  // the terminal's own background is white
};

TerminalProfile profile(ColorMode colors, Charset charset, bool shifts) {
  TerminalProfile p;
  p.colors = colors;
  p.charset = charset;
  p.shiftsCharacters = shifts;
  return spelled(p);
}

const RandomCase kRandomCases[] = {
    {"Full", {25, 80}, profile(ColorMode::kSixteen, Charset::kUtf8, true), 1},
    {"FullOtherSeed", {25, 80}, profile(ColorMode::kSixteen, Charset::kUtf8, true), 7},
    {"Wider", {30, 100}, profile(ColorMode::kSixteen, Charset::kUtf8, true), 2},
    {"SlightlyWider", {25, 83}, profile(ColorMode::kSixteen, Charset::kUtf8, true), 8},
    {"Narrower", {25, 70}, profile(ColorMode::kSixteen, Charset::kUtf8, true), 3},
    {"Small", {12, 40}, profile(ColorMode::kSixteen, Charset::kUtf8, true), 4},
    {"TrueColor", {25, 80}, profile(ColorMode::kTrueColor, Charset::kUtf8, true), 5},
    {"BoldBright", {25, 80}, profile(ColorMode::kEight, Charset::kUtf8, true), 6},
    {"NoShifts", {25, 80}, profile(ColorMode::kSixteen, Charset::kUtf8, false), 9},
    {"Ascii", {25, 80}, profile(ColorMode::kSixteen, Charset::kAscii, true), 10},
    {"Monochrome", {24, 80}, profile(ColorMode::kMonochrome, Charset::kUtf8, true), 11},
    {"NoBceOnALightTheme",
     {25, 80},
     [] {
       TerminalProfile p = profile(ColorMode::kSixteen, Charset::kUtf8, false);
       p.erasesInBackground = false;
       return spelled(p);
     }(),
     12,
     true},
};

void PrintTo(const RandomCase& c, std::ostream* out) { *out << c.name; }

class RandomOperations : public testing::TestWithParam<RandomCase> {};

TEST_P(RandomOperations, TerminalAlwaysShowsTheModel) {
  const RandomCase& c = GetParam();
  DisplayConsole console(c.size.rows, c.size.columns, c.profile);
  if (c.lightTheme) {
    console.terminal.setDefaultBackground(0xFF, 0xFF, 0xFF);
    console.terminal.setBackColorErase(c.profile.erasesInBackground);
  }
  std::mt19937 random(c.seed);
  const auto below = [&](int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); };
  const std::string alphabet = std::string("abcdefghijklmnopqrstuvwxyz $$$$$,.'`") + "\xF9\xFA\xFD\xB0\xDB\x01\xFF";
  const auto randomText = [&](int length) {
    std::string text;
    for (int i = 0; i < length; ++i)
      text += alphabet[static_cast<std::size_t>(below(static_cast<int>(alphabet.size())))];
    return text;
  };
  const std::string scroller = std::string(52, ' ') + randomText(120) + std::string(52, ' ');
  int offset = 0;
  for (int step = 0; step < 600; ++step) {
    const int kind = below(100);
    if (kind < 2) {
      console.clear();
    } else if (kind < 17) {
      console.setColor(static_cast<ColorIndex>(below(16)));
    } else if (kind < 32) {
      console.locate(1 + below(kScreenRows), 1 + below(kScreenColumns));
    } else if (kind < 55) {
      console.write(randomText(below(90)));
    } else if (kind < 65) {
      console.writeLine(randomText(below(30)));
    } else {
      // A window that scrolls by one to three columns, either way.
      offset = std::clamp(offset + (below(4) == 0 ? -1 - below(3) : 1 + below(3)), 0,
                          static_cast<int>(scroller.size()) - 52);
      console.locate(1 + below(3) * 10, 16);
      console.writeLine(scroller.substr(static_cast<std::size_t>(offset), 52));
    }
    if (!console.failures.empty()) break;
  }
  EXPECT_EQ(console.failures, std::vector<std::string>{});
  // The shifting path must have been taken where the terminal type allows it.
  if (c.profile.shiftsCharacters)
    EXPECT_GT(console.sink.shiftingWrites, 10);
  else
    EXPECT_EQ(console.sink.shiftingWrites, 0);
}

INSTANTIATE_TEST_SUITE_P(TerminalDisplay, RandomOperations, testing::ValuesIn(kRandomCases),
                         [](const testing::TestParamInfo<RandomCase>& test) { return test.param.name; });

TEST(TerminalDisplay, SendsEachChangeInOneWriteAndNothingWhenNothingChanged) {
  DisplayConsole console(25, 80);
  paintTitle(console);
  const int writes = console.sink.writes;
  console.setColor(12);  // no cell changes
  console.locate(20, 16);
  EXPECT_EQ(console.sink.writes, writes);
  console.write("x");
  EXPECT_EQ(console.sink.writes, writes + 1);
}

TEST(TerminalDisplay, ClearErasesTheWholeTerminalInBlack) {
  DisplayConsole console(30, 100);
  console.terminal.feed("\x1b[107m\x1b[1;90Hjunk beyond the grid");
  console.checking = false;
  console.clear();
  EXPECT_NE(console.sink.last.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(console.terminal.cell(1, 90).character, U' ');
  EXPECT_EQ(console.terminal.cell(1, 90).background, 0);
  EXPECT_TRUE(showsModel(console));
}

// A window scrolling on a row with nothing right of it: its content is shifted with
// a character delete, not sent again.
TEST(TerminalDisplay, AWindowWithNothingBesideItShiftsItsContent) {
  DisplayConsole console(25, 80);
  paintTitle(console);
  console.setColor(12);
  const std::string text = std::string(52, ' ') + "this file passed through a marquee" + std::string(52, ' ');
  for (std::size_t frame = 0; frame < 60; ++frame) {
    console.locate(20, 16);
    console.writeLine(text.substr(frame, 52));
  }
  EXPECT_NE(console.sink.last.find("\x1b[P"), std::string::npos) << console.sink.last;
  EXPECT_LE(console.sink.last.size(), 24u) << console.sink.last;
  EXPECT_EQ(console.failures, std::vector<std::string>{});
}

// A marquee's window, with the ornaments right of it: a frame that changes two of its
// cells rewrites a short unchanged stretch between them, and moves over a long one.
struct WindowChange {
  int second;  // the window's other changed cell; the first is its first
  bool rewritten;
};

void PrintTo(const WindowChange& change, std::ostream* out) { *out << "second cell at " << change.second; }

class WindowChanges : public testing::TestWithParam<WindowChange> {};

TEST_P(WindowChanges, ShortStretchesAreRewrittenAndLongOnesMovedOver) {
  DisplayConsole console(25, 80);
  paintTitle(console);
  paintOrnaments(console);
  console.setColor(kMarqueeColor);
  std::string window;
  for (int column = 0; column < kMarqueeWidth; ++column) window += static_cast<char>('a' + column % 26);
  console.locate(kMarqueeRow, kMarqueeColumn);
  console.writeLine(window);
  const std::string between = window.substr(1, static_cast<std::size_t>(GetParam().second - 1));
  window[0] = 'X';
  window[static_cast<std::size_t>(GetParam().second)] = 'Y';
  console.locate(kMarqueeRow, kMarqueeColumn);
  console.writeLine(window);
  EXPECT_EQ(console.sink.last.find(between) != std::string::npos, GetParam().rewritten) << console.sink.last;
  EXPECT_EQ(console.failures, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(TerminalDisplay, WindowChanges,
                         testing::Values(WindowChange{4, true}, WindowChange{5, false}, WindowChange{40, false}),
                         [](const testing::TestParamInfo<WindowChange>& test) {
                           return "SecondCellAt" + std::to_string(test.param.second);
                         });

TEST(TerminalDisplay, ResizeRepaintsWhatFits) {
  DisplayConsole console(25, 80);
  paintTitle(console);
  console.resize(12, 40);
  console.show();
  console.resize(25, 80);
  console.show();
  EXPECT_EQ(console.failures, std::vector<std::string>{});
}

TEST(TerminalDisplay, FinishShowsTheCursorAtTheModelsCursorAndResetsColours) {
  DisplayConsole console(25, 80);
  paintTitle(console);
  console.locate(2, 1);
  console.display.finish(console.screen);
  EXPECT_TRUE(console.terminal.cursorVisible());
  EXPECT_EQ(console.terminal.cursorRow(), 2);
  EXPECT_EQ(console.terminal.cursorColumn(), 1);
  console.terminal.feed("later");
  EXPECT_EQ(console.terminal.cell(2, 1).foreground, -1);  // the user's own colours
  EXPECT_EQ(console.terminal.cell(2, 1).background, -1);
}

TEST(TerminalDisplay, ColourNumbersSwapRedAndBlue) {
  EXPECT_EQ(terminalColorOf(1), 4);  // PC blue is the terminal's blue, number 4
  EXPECT_EQ(terminalColorOf(4), 1);  // PC red
  EXPECT_EQ(terminalColorOf(6), 3);  // PC brown is the terminal's yellow
  EXPECT_EQ(terminalColorOf(7), 7);
  EXPECT_EQ(terminalColorOf(8), 8);
  EXPECT_EQ(terminalColorOf(12), 9);  // light red
  EXPECT_EQ(terminalColorOf(15), 15);
}

// A TERM that names no description and no family, however long or strange, gets the
// default, so that nothing in it can make the program send what it sends to no known
// terminal; one that cannot name a file is not looked up.
TEST(TerminalDisplay, AnUnknownOrStrangeTermGetsTheDefault) {
  const TerminalProfile fallback = [] {
    TerminalProfile profile;
    spellProfile(profile);
    return profile;
  }();
  for (const std::string& term :
       {std::string("no-such-terminal"), std::string(""), std::string(100000, 'x'), std::string("ansi\x1b[31m"),
        std::string("\x1b]0;title\x07"), std::string("\nansi.sys"), std::string("dumbest"), std::string("xterm;rm -rf"),
        std::string("../x/xterm"), std::string("/usr/share/terminfo/a/ansi"), std::string("x/../../a/ansi")})
    EXPECT_EQ(describe(term.c_str(), nullptr, Charset::kUtf8), fallback) << term.size();
  EXPECT_EQ(describe(nullptr, nullptr, Charset::kUtf8), fallback);
  EXPECT_EQ(describe("no-such-terminal", "\x1b[2J truecolor", Charset::kUtf8), fallback);
}

TEST(TerminalDisplay, ProfilesFollowTerminalType) {
  EXPECT_EQ(describe("xterm-256color", nullptr, Charset::kUtf8).colors, ColorMode::kSixteen);
  EXPECT_EQ(describe("xterm-256color", "truecolor", Charset::kUtf8).colors, ColorMode::kTrueColor);
  EXPECT_EQ(describe("xterm", "24bit", Charset::kUtf8).colors, ColorMode::kTrueColor);
  EXPECT_EQ(describe("linux", nullptr, Charset::kUtf8).colors, ColorMode::kEight);
  EXPECT_EQ(describe("vt220", "truecolor", Charset::kAscii).colors, ColorMode::kMonochrome);
  EXPECT_FALSE(describe("vt100", nullptr, Charset::kAscii).shiftsCharacters);
  EXPECT_TRUE(describe("vt220", nullptr, Charset::kAscii).shiftsCharacters);
  EXPECT_TRUE(describe(nullptr, nullptr, Charset::kUtf8).shiftsCharacters);
  EXPECT_FALSE(describe("dumb", nullptr, Charset::kUtf8).placesText);
  for (const char* pcAnsi : {"ansi", "ansi.sys", "ansi.sysk", "ansisysk", "pcansi", "pcansi-25", "ansi-bbs", "syncterm",
                             "cons25", "scoansi", "scoansi-new"}) {
    const TerminalProfile profile = describe(pcAnsi, "truecolor", Charset::kUtf8);
    EXPECT_EQ(profile.colors, ColorMode::kEight) << pcAnsi;
    EXPECT_EQ(profile.charset, Charset::kCp437) << pcAnsi;  // whatever the locale
  }
  EXPECT_EQ(describe("pcansi-m", nullptr, Charset::kUtf8).colors, ColorMode::kMonochrome);
  EXPECT_EQ(describe("cons25r", nullptr, Charset::kUtf8).charset, Charset::kAscii);  // KOI8-R, not code page 437
  EXPECT_FALSE(describe("ansi.sys", nullptr, Charset::kUtf8).shiftsCharacters);
  EXPECT_FALSE(describe("pcansi", nullptr, Charset::kUtf8).movesByCount);
  EXPECT_TRUE(describe("ansi", nullptr, Charset::kUtf8).hideCursor.empty());
}

}  // namespace

namespace {

// The title, a few marquee frames in the marquee's red, then the credit's clear and
// the credit, as the advertisement draws them.
void paintAdvert(Console& console, int frames) {
  paintTitle(console);
  console.setColor(kMarqueeColor);
  const std::string padded = paddedMarqueeText();
  for (int frame = 0; frame < frames; ++frame) {
    console.locate(kMarqueeRow, kMarqueeColumn);
    console.writeLine(std::string_view(padded).substr(static_cast<std::size_t>(kMarqueeWidth + frame), kMarqueeWidth));
  }
  console.clear();
  console.setColor(15);
  console.writeLine(CreditLine);
}

// The clear before the credit leaves no colour in the cells it clears: the cursor
// that stands on one at the end takes the cell's colour in many terminals.
TEST(TerminalDisplay, TheClearBeforeTheCreditIsSentInThePlainColours) {
  DisplayConsole console(25, 80, describe("xterm-256color", nullptr, Charset::kUtf8, kSystemDirectories));
  paintAdvert(console, 10);
  EXPECT_EQ(console.failures, std::vector<std::string>{});
  for (const auto& [row, column] : {std::pair{2, 1}, std::pair{20, 40}, std::pair{25, 80}}) {
    EXPECT_EQ(console.terminal.cell(row, column).foreground, -1) << row << "," << column;
    EXPECT_EQ(console.terminal.cell(row, column).background, 0) << row << "," << column;
  }
}

// When every row changes at once, the shorter of "erase, then draw" and "row by
// row" is sent.
struct EveryRowCase {
  const char* name;
  void (*before)(TextScreen&);
  void (*change)(TextScreen&);
  bool erases;            // the shorter form erases the screen first
  std::size_t mostBytes;  // what the shorter form costs at most
};

void PrintTo(const EveryRowCase& c, std::ostream* out) { *out << c.name; }

const EveryRowCase kEveryRowCases[] = {
    {"TheCreditAfterTheTitle", [](TextScreen& screen) { paintTitle(screen); },
     [](TextScreen& screen) {
       screen.clear();
       screen.setColor(8);
       screen.writeLine(CreditLine);
     },
     true, 64},
    {"ALetterOnEveryRow",
     [](TextScreen& screen) {
       for (int row = 1; row <= kScreenRows; ++row) {
         screen.locate(row, 1);
         screen.write(std::string(60, 'x'));
       }
     },
     [](TextScreen& screen) {
       for (int row = 1; row <= kScreenRows; ++row) {
         screen.locate(row, 30);
         screen.write("y");
       }
     },
     false, 25 * 10},
};

class EveryRowChanges : public testing::TestWithParam<EveryRowCase> {};

TEST_P(EveryRowChanges, TheShorterFormIsSent) {
  const EveryRowCase& c = GetParam();
  const TerminalProfile profile = describe("xterm-256color", nullptr, Charset::kUtf8, kSystemDirectories);
  VtermScreen terminal(25, 80);
  VtermSink sink(terminal);
  TerminalDisplay display(sink, profile, 25, 80);
  TextScreen screen;
  c.before(screen);
  display.update(screen);
  c.change(screen);
  display.update(screen);
  EXPECT_TRUE(showsModel(terminal, screen, profile));
  EXPECT_EQ(sink.last.find(profile.clearScreen) != std::string::npos, c.erases) << testing::PrintToString(sink.last);
  EXPECT_LE(sink.last.size(), c.mostBytes) << testing::PrintToString(sink.last);
}

INSTANTIATE_TEST_SUITE_P(TerminalDisplay, EveryRowChanges, testing::ValuesIn(kEveryRowCases),
                         [](const testing::TestParamInfo<EveryRowCase>& test) { return test.param.name; });

// Each frame places the cursor absolutely before its first change and leaves it on
// the same cell, so a cursor moved by anything else between frames (a caller's
// local echo) spoils nothing. The marquee's frames end with a line end; frames that
// do not leave the model's cursor on the changed row itself.
class FramesHeal : public testing::TestWithParam<bool> {};

TEST_P(FramesHeal, WhateverMovedTheCursor) {
  const bool lineEnd = GetParam();
  const TerminalProfile profile = describe("ansi", nullptr, Charset::kUtf8, kSystemDirectories);
  VtermScreen terminal(25, 80);
  showAs(terminal, profile);
  VtermSink sink(terminal);
  TerminalDisplay display(sink, profile, 25, 80);
  TextScreen screen;
  paintTitle(screen);
  screen.setColor(kMarqueeColor);
  display.update(screen);
  const std::string padded = paddedMarqueeText();
  const auto placesAbsolutely = [&](std::string_view bytes) {
    for (int column = 0; column < kScreenColumns; ++column)
      if (bytes.starts_with(expandTerminfo(profile.cursorAddress, {kMarqueeRow - 1, column}).value())) return true;
    return false;
  };
  for (int frame = 0; frame < 80; ++frame) {
    screen.locate(kMarqueeRow, kMarqueeColumn);
    const std::string_view text = std::string_view(padded).substr(static_cast<std::size_t>(30 + frame), kMarqueeWidth);
    if (lineEnd)
      screen.writeLine(text);
    else
      screen.write(text);
    display.update(screen);
    ASSERT_TRUE(placesAbsolutely(sink.last)) << frame << testing::PrintToString(sink.last);
    ASSERT_EQ(terminal.cursorRow(), lineEnd ? kMarqueeRow + 1 : kMarqueeRow) << frame;
    ASSERT_EQ(terminal.cursorColumn(), lineEnd ? 1 : kMarqueeColumn + kMarqueeWidth) << frame;
    ASSERT_TRUE(showsModel(terminal, screen, profile)) << frame;
    terminal.feed(frame % 2 ? "\x1b[20;3H" : "\r\n");  // what a caller's echo does to the cursor
  }
}

INSTANTIATE_TEST_SUITE_P(TerminalDisplay, FramesHeal, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& test) { return test.param ? "LineEnd" : "NoLineEnd"; });

// Without bce an erase leaves the terminal's own background: on a light theme in
// screen, every cell that must be black is written in black.
TEST(TerminalDisplay, ScreenWithoutBceOnAWhiteDefaultBackground) {
  DisplayConsole console(25, 80, describe("screen-256color", nullptr, Charset::kUtf8, kSystemDirectories));
  console.terminal.setDefaultBackground(0xFF, 0xFF, 0xFF);
  console.terminal.setBackColorErase(false);  // as screen erases with defbce off
  ASSERT_FALSE(console.display.profile().erasesInBackground);
  paintAdvert(console, 60);  // showsModel checks the black of every cell after each operation
  EXPECT_EQ(console.failures, std::vector<std::string>{});
}

// A VT52 as the tests know it: ESC Y row column, ESC H, ESC J, ESC K, ESC A to D,
// BS, CR, LF, and no automatic margin.
class Vt52Screen {
 public:
  void feed(std::string_view bytes) {
    for (const char byte : bytes) take(byte);
  }
  char at(int row, int column) const {
    return cells_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
  }
  std::vector<std::string> faults;

 private:
  void take(char byte) {
    if (pending_ == 1) {
      pending_ = 0;
      switch (byte) {
        case 'Y': pending_ = 2; return;
        case 'H': row_ = column_ = 0; return;
        case 'J': erase(row_, column_, kScreenRows - 1); return;
        case 'K': erase(row_, column_, row_); return;
        case 'A': row_ = std::max(row_ - 1, 0); return;
        case 'B': row_ = std::min(row_ + 1, kScreenRows - 1); return;
        case 'C': column_ = std::min(column_ + 1, kScreenColumns - 1); return;
        case 'D': column_ = std::max(column_ - 1, 0); return;
        default: faults.push_back(std::string("ESC ") + byte); return;
      }
    }
    if (pending_ == 2 || pending_ == 3) {
      const int value = static_cast<unsigned char>(byte) - 32;
      if (value < 0 || value >= (pending_ == 2 ? kScreenRows : kScreenColumns)) faults.push_back("ESC Y out of range");
      (pending_ == 2 ? row_ : column_) = std::clamp(value, 0, pending_ == 2 ? kScreenRows - 1 : kScreenColumns - 1);
      pending_ = pending_ == 2 ? 3 : 0;
      return;
    }
    switch (byte) {
      case '\x1b': pending_ = 1; return;
      case '\b': column_ = std::max(column_ - 1, 0); return;
      case '\r': column_ = 0; return;
      case '\n':
        if (row_ == kScreenRows - 1) faults.push_back("scrolled");
        row_ = std::min(row_ + 1, kScreenRows - 1);
        return;
      default:
        if (static_cast<unsigned char>(byte) < 0x20 || static_cast<unsigned char>(byte) >= 0x7F) {
          faults.push_back("byte " + std::to_string(static_cast<unsigned char>(byte)));
          return;
        }
        cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] = byte;
        column_ = std::min(column_ + 1, kScreenColumns - 1);
    }
  }
  void erase(int row, int column, int lastRow) {
    for (int r = row; r <= lastRow; ++r)
      for (int c = r == row ? column : 0; c < kScreenColumns; ++c)
        cells_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = ' ';
  }

  std::array<std::array<char, kScreenColumns>, kScreenRows> cells_ = [] {
    std::array<std::array<char, kScreenColumns>, kScreenRows> blank{};
    for (auto& row : blank) row.fill('?');  // what was there before the program
    return blank;
  }();
  int row_ = 0;
  int column_ = 0;
  int pending_ = 0;
};

struct Vt52Sink final : OutputSink {
  void send(std::string_view bytes) override {
    screen.feed(bytes);
    if (bytes.find("\x1b[") != std::string_view::npos) screen.faults.push_back("an ANSI sequence");
  }
  Vt52Screen screen;
};

testing::AssertionResult vt52Shows(const Vt52Screen& terminal, const TextScreen& screen) {
  if (!terminal.faults.empty()) return testing::AssertionFailure() << terminal.faults.front();
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column) {
      const char want = glyphBytes(Charset::kAscii, screen.cell(row, column).glyph)[0];
      if (terminal.at(row, column) != want)
        return testing::AssertionFailure()
               << "at " << row << "," << column << " '" << terminal.at(row, column) << "' instead of '" << want << "'";
    }
  return testing::AssertionSuccess();
}

TEST(TerminalDisplay, Vt52GetsItsOwnSequencesAndShowsThePicturesText) {
  const TerminalProfile profile = describe("vt52", nullptr, Charset::kAscii, kSystemDirectories);
  Vt52Sink sink;
  TerminalDisplay display(sink, profile, 25, 80);
  TextScreen screen;
  paintTitle(screen);
  display.update(screen);
  EXPECT_TRUE(vt52Shows(sink.screen, screen));
  screen.setColor(kMarqueeColor);
  const std::string padded = paddedMarqueeText();
  for (int frame = 0; frame < 120; ++frame) {
    screen.locate(kMarqueeRow, kMarqueeColumn);
    screen.writeLine(std::string_view(padded).substr(static_cast<std::size_t>(frame), kMarqueeWidth));
    display.update(screen);
    ASSERT_TRUE(vt52Shows(sink.screen, screen)) << frame;
  }
  screen.clear();
  screen.writeLine(CreditLine);
  display.update(screen);
  EXPECT_TRUE(vt52Shows(sink.screen, screen));
}

}  // namespace
