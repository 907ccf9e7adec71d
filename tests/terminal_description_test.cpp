// The description as one layer: the profile each name gets from its description
// or from the table by name (describe, describeKnown), and how the profile spells it.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/description/glyphs.h"
#include "console/description/terminal_description.h"
#include "console/description/terminal_spelling.h"
#include "console/description/terminfo_parameters.h"
#include "console/description/terminfo_reader.h"
#include "tests/terminfo_checks.h"

namespace {

// What each TERM gets from its own description: the aliases resolved, the
// monochrome names without colour, dumb and vt52 as they are.
struct ProfileCase {
  const char* term;
  bool placesText;
  ColorMode colors;
  Charset charset;  // in a UTF-8 locale
  bool erasesInBackground;
  bool hidesCursor;
};

void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.term; }

const ProfileCase kProfiles[] = {
    {"xterm-256color", true, ColorMode::kSixteen, Charset::kUtf8, true, true},
    {"screen-256color", true, ColorMode::kSixteen, Charset::kUtf8, false, true},
    {"tmux-256color", true, ColorMode::kSixteen, Charset::kUtf8, false, true},
    {"linux", true, ColorMode::kEight, Charset::kUtf8, true, true},
    {"vt100", true, ColorMode::kMonochrome, Charset::kUtf8, true, false},
    {"vt52", true, ColorMode::kMonochrome, Charset::kUtf8, true, false},
    {"ansi", true, ColorMode::kEight, Charset::kCp437, false, false},
    {"cons25", true, ColorMode::kEight, Charset::kCp437, true, false},
    {"ansis", true, ColorMode::kEight, Charset::kCp437, true, false},
    {"ansi80x25", true, ColorMode::kEight, Charset::kCp437, true, false},
    {"ansis-mono", true, ColorMode::kMonochrome, Charset::kCp437, true, false},
    {"pcansi", true, ColorMode::kEight, Charset::kCp437, false, false},
    {"ansi.sys", true, ColorMode::kEight, Charset::kCp437, false, false},
    {"scoansi", true, ColorMode::kEight, Charset::kCp437, true, true},
    {"ansi-m", true, ColorMode::kMonochrome, Charset::kUtf8, true, false},
    {"ansi-mono", true, ColorMode::kMonochrome, Charset::kUtf8, true, false},
    {"ansi-nt", true, ColorMode::kMonochrome, Charset::kUtf8, true, false},
    {"linux-m", true, ColorMode::kMonochrome, Charset::kUtf8, true, true},
    {"xterm-mono", true, ColorMode::kMonochrome, Charset::kUtf8, true, false},
    {"dumb", false, ColorMode::kSixteen, Charset::kUtf8, true, true},
    {"ansi-bbs", true, ColorMode::kEight, Charset::kCp437, true, false},  // no description: the table
};

class Profiles : public testing::TestWithParam<ProfileCase> {};

TEST_P(Profiles, ComeFromTheDescription) {
  const ProfileCase& c = GetParam();
  const TerminalProfile profile = describe(c.term, nullptr, Charset::kUtf8, kSystemDirectories);
  EXPECT_EQ(profile.placesText, c.placesText);
  if (!c.placesText) return;
  EXPECT_EQ(profile.colors, c.colors);
  EXPECT_EQ(profile.charset, c.charset);
  EXPECT_EQ(profile.erasesInBackground, c.erasesInBackground);
  EXPECT_EQ(!profile.hideCursor.empty(), c.hidesCursor);
  EXPECT_EQ(profile.hideCursor.empty(), profile.showCursor.empty());
  EXPECT_TRUE(describeKnown(c.term, nullptr, Charset::kUtf8, kSystemDirectories).has_value());
  // PC-ANSI terminals never get the exact palette, whatever COLORTERM says.
  const TerminalProfile truecolor = describe(c.term, "truecolor", Charset::kUtf8, kSystemDirectories);
  EXPECT_EQ(truecolor.colors == ColorMode::kTrueColor,
            c.colors != ColorMode::kMonochrome && c.charset != Charset::kCp437);
}

INSTANTIATE_TEST_SUITE_P(TerminfoProfile, Profiles, testing::ValuesIn(kProfiles),
                         [](const testing::TestParamInfo<ProfileCase>& test) {
                           std::string name;
                           for (const char c : std::string(test.param.term))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(TerminfoProfile, Vt52GetsItsOwnAddressingAndNoAnsi) {
  const TerminalProfile profile = describe("vt52", nullptr, Charset::kUtf8, kSystemDirectories);
  EXPECT_EQ(expandTerminfo(profile.cursorAddress, {19, 15}).value_or(""), "\x1bY3/");
  for (const std::string* text :
       {&profile.clearScreen, &profile.eraseLine, &profile.cursorHome, &profile.cursorRightOne})
    EXPECT_EQ(text->find("\x1b["), std::string::npos) << *text;
  EXPECT_FALSE(profile.cancelsSequences);
}

// A capability that takes no parameters is sent as written, only its padding
// dropped: a '%' in it is text, not the parameter language (the Tektronix entries
// switch modes with ESC % ! n).
TEST(TerminfoProfile, StringsWithoutParametersAreSentAsWritten) {
  EXPECT_EQ(withoutPadding("\x1b%!1\x1b[m$<2>\x1b%!0"), "\x1b%!1\x1b[m\x1b%!0");
  EXPECT_EQ(withoutPadding("\x1b"
                           "G0\x1b%%$<5*/>"),
            "\x1b"
            "G0\x1b%%");
  EXPECT_EQ(withoutPadding("$5 $<x> %p1%d"), "$5 $<x> %p1%d");
  using namespace terminfo;
  for (const char* term : {"otek4115", "tek4105a", "tek4106brl", "tek4107", "tek4207-s", "tvi9065"}) {
    SCOPED_TRACE(term);
    const auto entry = findTerminfo(term, kSystemDirectories);
    ASSERT_TRUE(entry.has_value());
    const auto written = [&](int index) { return withoutPadding(entry->string(index).value_or("")); };
    const TerminalProfile profile = describe(term, nullptr, Charset::kUtf8, kSystemDirectories);
    ASSERT_TRUE(profile.placesText);
    EXPECT_EQ(profile.resetAttributes, written(kExitAttributeMode));
    EXPECT_EQ(profile.bold, written(kEnterBoldMode));
    // The cursor is hidden only where it can be shown again.
    const bool both = entry->string(kCursorInvisible) && entry->string(kCursorNormal);
    EXPECT_EQ(profile.hideCursor, both ? written(kCursorInvisible) : "");
    EXPECT_EQ(profile.showCursor, both ? written(kCursorNormal) : "");
    const std::string all =
        written(kExitAttributeMode) + written(kEnterBoldMode) + written(kCursorInvisible) + written(kCursorNormal);
    EXPECT_NE(all.find('%'), std::string::npos) << "the description no longer holds a '%' to send as text";
  }
}

// A description whose numbers are 32 bits wide: xterm-direct's colours are 2^24,
// and it takes the palette's RGB itself.
TEST(TerminfoProfile, XtermDirectReadsItsColoursAndTakesThePalette) {
  const auto entry = findTerminfo("xterm-direct", kSystemDirectories);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->number(terminfo::kMaxColors), 16777216);
  const TerminalProfile profile = describe("xterm-direct", nullptr, Charset::kUtf8, kSystemDirectories);
  EXPECT_TRUE(profile.directColor);
  EXPECT_EQ(profile.colors, ColorMode::kSixteen);
  EXPECT_EQ(expandTerminfo(profile.setForeground, {paletteRgb(6)}).value_or(""), "\x1b[38:2::170:85:0m");
}

TEST(TerminfoProfile, NoDatabaseLeavesTheTableByName) {
  const std::vector<std::string> none = {"/nonexistent-terminfo"};
  EXPECT_EQ(describe("linux", nullptr, Charset::kUtf8, none).colors, ColorMode::kEight);
  EXPECT_EQ(describe("ansi", nullptr, Charset::kUtf8, none).charset, Charset::kCp437);
  EXPECT_FALSE(describe("dumb", nullptr, Charset::kUtf8, none).placesText);
  EXPECT_EQ(describe("vt100", nullptr, Charset::kUtf8, none).colors, ColorMode::kMonochrome);
  EXPECT_EQ(describe("xterm-256color", "truecolor", Charset::kUtf8, none).colors, ColorMode::kTrueColor);
  EXPECT_TRUE(describeKnown("xterm-kitty", nullptr, Charset::kUtf8, none).has_value());
  EXPECT_FALSE(describeKnown("no-such-terminal", nullptr, Charset::kUtf8, none).has_value());
  EXPECT_FALSE(describeKnown("no-such-terminal", nullptr, Charset::kUtf8, kSystemDirectories).has_value());
  EXPECT_FALSE(describeKnown("../../etc/passwd", nullptr, Charset::kUtf8, kSystemDirectories).has_value());
  EXPECT_TRUE(describeKnown("adm3a", nullptr, Charset::kUtf8, kSystemDirectories).has_value());
}

// What each family's profile spells once for the display: the plain colours, the
// foregrounds of PC blue, light grey and the marquee's light red, the colours shown
// by bold, and whether the clear homes the cursor.
struct Spelled {
  const char* term;
  const char* colorterm;
  bool clearHomesCursor;
  const char* plainColors;
  const char* blue;
  const char* grey;
  const char* lightRed;
  std::uint16_t boldColors;
};

const Spelled kSpelled[] = {
    {"xterm-256color", nullptr, true, "\x1b(B\x1b[m\x1b[40m", "\x1b[34m", "\x1b[37m", "\x1b[91m", 0},
    {"xterm-256color", "truecolor", true, "\x1b(B\x1b[m\x1b[48;2;0;0;0m", "\x1b[38;2;0;0;170m",
     "\x1b[38;2;170;170;170m", "\x1b[38;2;255;85;85m", 0},
    {"screen-256color", nullptr, true, "\x1b[m\x0f\x1b[40m", "\x1b[34m", "\x1b[37m", "\x1b[91m", 0},
    {"linux", nullptr, true, "\x1b[m\x0f\x1b[40m", "\x1b[34m", "\x1b[37m", "\x1b[31m", 0xFF00},
    {"vt220", nullptr, true, "\x1b[m\x1b(B", "", "", "", 0xFE00},
    {"vt100", nullptr, true, "\x1b[m\x0f", "", "", "", 0xFE00},
    {"vt52", nullptr, false, "", "", "", "", 0xFE00},
    {"ansi", nullptr, true, "\x1b[0;10;40m", "\x1b[34m", "\x1b[37m", "\x1b[31m", 0xFF00},
    {"ansi.sys", nullptr, false, "\x1b[0;10;40m", "\x1b[34m", "\x1b[37m", "\x1b[31m", 0xFF00},
    {"pcansi-m", nullptr, true, "\x1b[0;10m", "", "", "", 0xFE00},
    {"cons25", nullptr, true, "\x1b[;40m", "\x1b[34m", "\x1b[37m", "\x1b[31m", 0xFF00},
};

TEST(TerminalSpelling, EachFamilySpellsItsColoursOnce) {
  for (const Spelled& c : kSpelled) {
    const TerminalProfile profile = describe(c.term, c.colorterm, Charset::kUtf8, kSystemDirectories);
    const TerminalSpelling& spelled = profile.spelling;
    const std::string name = std::string(c.term) + (c.colorterm ? " truecolor" : "");
    EXPECT_EQ(spelled.clearHomesCursor, c.clearHomesCursor) << name;
    EXPECT_EQ(spelled.plainColors, c.plainColors) << name;
    EXPECT_EQ(spelled.foreground[1], c.blue) << name;
    EXPECT_EQ(spelled.foreground[7], c.grey) << name;
    EXPECT_EQ(spelled.foreground[12], c.lightRed) << name;
    EXPECT_EQ(spelled.boldColors, c.boldColors) << name;
    // A profile changed by hand and spelled again compares as the one it came from.
    TerminalProfile again = profile;
    again.spelling = {};
    EXPECT_NE(again, profile) << name;
    spellProfile(again);
    EXPECT_EQ(again, profile) << name;
  }
}

// The moves a frame makes, where the profile spells them as ANSI does, are what the
// capability itself expands to, for every number of digits.
struct SpelledMoves {
  const char* term;
  bool ansiAddress;
  bool ansiCounts;  // the moves right and left by a count
};

const SpelledMoves kSpelledMoves[] = {
    {"xterm-256color", true, true}, {"screen-256color", true, true}, {"linux", true, true},  {"vt220", true, true},
    {"vt100", false, true},         {"vt52", false, false},          {"ansi", true, true},   {"ansi.sys", true, false},
    {"pcansi-m", true, false},      {"cons25", true, true},          {"wy50", false, false},
};

TEST(TerminalSpelling, AMoveSpelledAsAnsiIsTheCapabilitysOwnExpansion) {
  constexpr int kNumbers[] = {1, 9, 10, 25, 80, 99, 100, 1000};
  for (const SpelledMoves& c : kSpelledMoves) {
    const TerminalProfile profile = describe(c.term, nullptr, Charset::kUtf8, kSystemDirectories);
    const TerminalSpelling& spelled = profile.spelling;
    EXPECT_EQ(spelled.ansiAddress, c.ansiAddress) << c.term;
    EXPECT_EQ(spelled.ansiRight, c.ansiCounts) << c.term;
    EXPECT_EQ(spelled.ansiLeft, c.ansiCounts) << c.term;
    char buffer[kLongestAnsiMove];
    for (const int first : kNumbers) {
      if (spelled.ansiRight) {
        EXPECT_EQ(ansiMove(buffer, 'C', first), expanded(profile.cursorRight, {first})) << c.term << " " << first;
      }
      if (spelled.ansiLeft) {
        EXPECT_EQ(ansiMove(buffer, 'D', first), expanded(profile.cursorLeft, {first})) << c.term << " " << first;
      }
      for (const int second : kNumbers) {
        if (!spelled.ansiAddress) continue;
        EXPECT_EQ(ansiMove(buffer, 'H', first, second), expanded(profile.cursorAddress, {first - 1, second - 1}))
            << c.term << " " << first << ";" << second;
      }
    }
  }
}

// Each glyph in each charset, held in the profile's spelling as the glyph table says.
struct SpelledGlyph {
  Charset charset;
  std::uint8_t glyph;
  const char* bytes;
};

const SpelledGlyph kSpelledGlyphs[] = {
    {Charset::kUtf8, 'A', "A"},   {Charset::kUtf8, 0xFA, "\xC2\xB7"}, {Charset::kUtf8, 0xDB, "\xE2\x96\x88"},
    {Charset::kUtf8, 0x00, " "},  {Charset::kCp437, 'A', "A"},        {Charset::kCp437, 0xFA, "\xFA"},
    {Charset::kCp437, 0x01, "o"}, {Charset::kAscii, 'A', "A"},        {Charset::kAscii, 0xFA, "."},
};

TEST(TerminalSpelling, EachGlyphIsHeldInTheProfilesCharset) {
  for (const SpelledGlyph& c : kSpelledGlyphs) {
    const TerminalProfile profile = describe("xterm-256color", nullptr, c.charset, kSystemDirectories);
    ASSERT_EQ(profile.charset, c.charset);
    EXPECT_EQ(profile.spelling.glyphs[c.glyph].view(), c.bytes) << int(c.glyph);
  }
  // Every glyph whole, in every charset: none is cut to the room a glyph is held in.
  for (const Charset charset : {Charset::kUtf8, Charset::kCp437, Charset::kAscii}) {
    const TerminalProfile profile = describe("xterm-256color", nullptr, charset, kSystemDirectories);
    for (int glyph = 0; glyph < 256; ++glyph) {
      const auto byte = static_cast<std::uint8_t>(glyph);
      EXPECT_EQ(profile.spelling.glyphs[byte].view(), glyphBytes(charset, byte)) << glyph;
    }
  }
}

}  // namespace
