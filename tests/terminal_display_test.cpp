#include <random>
#include <string>

#include <gtest/gtest.h>

#include "advert/logo.h"
#include "tests/display_harness.h"

namespace {

struct Size {
  int rows;
  int columns;
};

void paintTitle(Console& console) {
  console.clear();
  console.setColor(8);
  for (int row = 0; row < 3; ++row) console.writeLine("");
  paintLogo(console);
  console.writeLine("");
  console.writeLine("");
}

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
};

TerminalProfile profile(ColorMode colors, Charset charset, bool shifts) {
  TerminalProfile p;
  p.colors = colors;
  p.charset = charset;
  p.shiftsCharacters = shifts;
  return p;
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
};

void PrintTo(const RandomCase& c, std::ostream* out) { *out << c.name; }

class RandomOperations : public testing::TestWithParam<RandomCase> {};

TEST_P(RandomOperations, TerminalAlwaysShowsTheModel) {
  const RandomCase& c = GetParam();
  DisplayConsole console(c.size.rows, c.size.columns, c.profile);
  std::mt19937 random(c.seed);
  const auto below = [&](int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); };
  const std::string alphabet = std::string("abcdefghijklmnopqrstuvwxyz $$$$$,.'`") + "\xF9\xFA\xFD\xB0\xDB\x01\xFF";
  const auto randomText = [&](int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += alphabet[static_cast<std::size_t>(below(static_cast<int>(alphabet.size())))];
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
  EXPECT_EQ(terminalColorOf(1), 4);   // PC blue is the terminal's blue, number 4
  EXPECT_EQ(terminalColorOf(4), 1);   // PC red
  EXPECT_EQ(terminalColorOf(6), 3);   // PC brown is the terminal's yellow
  EXPECT_EQ(terminalColorOf(7), 7);
  EXPECT_EQ(terminalColorOf(8), 8);
  EXPECT_EQ(terminalColorOf(12), 9);  // light red
  EXPECT_EQ(terminalColorOf(15), 15);
}

bool sameProfile(const TerminalProfile& a, const TerminalProfile& b) {
  return a.placesText == b.placesText && a.colors == b.colors && a.charset == b.charset &&
         a.shiftsCharacters == b.shiftsCharacters && a.erasesInBackground == b.erasesInBackground &&
         a.movesByCount == b.movesByCount && a.autoMargins == b.autoMargins && a.wrapsLate == b.wrapsLate &&
         a.combinesSgr == b.combinesSgr && a.pcColorOrder == b.pcColorOrder && a.cancelsSequences == b.cancelsSequences &&
         a.cursorAddress == b.cursorAddress && a.cursorRight == b.cursorRight && a.cursorRightOne == b.cursorRightOne &&
         a.cursorLeft == b.cursorLeft && a.cursorLeftOne == b.cursorLeftOne && a.cursorHome == b.cursorHome &&
         a.carriageReturn == b.carriageReturn && a.cursorDown == b.cursorDown && a.clearScreen == b.clearScreen &&
         a.eraseLine == b.eraseLine && a.insertCharacters == b.insertCharacters &&
         a.deleteCharacters == b.deleteCharacters && a.insertCharacter == b.insertCharacter &&
         a.deleteCharacter == b.deleteCharacter && a.hideCursor == b.hideCursor && a.showCursor == b.showCursor &&
         a.resetAttributes == b.resetAttributes && a.bold == b.bold && a.setForeground == b.setForeground &&
         a.setBackground == b.setBackground;
}

// A TERM that names no description and no family, however long or strange, gets the
// default, so that nothing in it can make the program send what it sends to no known
// terminal; one that cannot name a file is not looked up.
TEST(TerminalDisplay, AnUnknownOrStrangeTermGetsTheDefault) {
  const TerminalProfile fallback{};
  for (const std::string& term : {std::string("no-such-terminal"), std::string(""), std::string(100000, 'x'),
                                 std::string("ansi\x1b[31m"), std::string("\x1b]0;title\x07"), std::string("\nansi.sys"),
                                 std::string("dumbest"), std::string("xterm;rm -rf"), std::string("../x/xterm"),
                                 std::string("/usr/share/terminfo/a/ansi"), std::string("x/../../a/ansi")})
    EXPECT_TRUE(sameProfile(profileFor(term.c_str(), nullptr, Charset::kUtf8), fallback)) << term.size();
  EXPECT_TRUE(sameProfile(profileFor(nullptr, nullptr, Charset::kUtf8), fallback));
  EXPECT_TRUE(sameProfile(profileFor("no-such-terminal", "\x1b[2J truecolor", Charset::kUtf8), fallback));
}

TEST(TerminalDisplay, ProfilesFollowTerminalType) {
  EXPECT_EQ(profileFor("xterm-256color", nullptr, Charset::kUtf8).colors, ColorMode::kSixteen);
  EXPECT_EQ(profileFor("xterm-256color", "truecolor", Charset::kUtf8).colors, ColorMode::kTrueColor);
  EXPECT_EQ(profileFor("xterm", "24bit", Charset::kUtf8).colors, ColorMode::kTrueColor);
  EXPECT_EQ(profileFor("linux", nullptr, Charset::kUtf8).colors, ColorMode::kEight);
  EXPECT_EQ(profileFor("vt220", "truecolor", Charset::kAscii).colors, ColorMode::kMonochrome);
  EXPECT_FALSE(profileFor("vt100", nullptr, Charset::kAscii).shiftsCharacters);
  EXPECT_TRUE(profileFor("vt220", nullptr, Charset::kAscii).shiftsCharacters);
  EXPECT_TRUE(profileFor(nullptr, nullptr, Charset::kUtf8).shiftsCharacters);
  EXPECT_FALSE(profileFor("dumb", nullptr, Charset::kUtf8).placesText);
  for (const char* pcAnsi : {"ansi", "ansi.sys", "ansi.sysk", "ansisysk", "pcansi", "pcansi-25", "ansi-bbs", "syncterm",
                             "cons25", "scoansi", "scoansi-new"}) {
    const TerminalProfile profile = profileFor(pcAnsi, "truecolor", Charset::kUtf8);
    EXPECT_EQ(profile.colors, ColorMode::kEight) << pcAnsi;
    EXPECT_EQ(profile.charset, Charset::kCp437) << pcAnsi;  // whatever the locale
  }
  EXPECT_EQ(profileFor("pcansi-m", nullptr, Charset::kUtf8).colors, ColorMode::kMonochrome);
  EXPECT_EQ(profileFor("cons25r", nullptr, Charset::kUtf8).charset, Charset::kAscii);  // KOI8-R, not code page 437
  EXPECT_FALSE(profileFor("ansi.sys", nullptr, Charset::kUtf8).shiftsCharacters);
  EXPECT_FALSE(profileFor("pcansi", nullptr, Charset::kUtf8).movesByCount);
  EXPECT_TRUE(profileFor("ansi", nullptr, Charset::kUtf8).hideCursor.empty());
}

}  // namespace
