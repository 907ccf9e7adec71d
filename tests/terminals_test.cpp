// The installed program in the terminals and locales people use: inside tmux with
// several terminal types, and in a pseudo-terminal in the C and POSIX locales.
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "console/glyphs.h"
#include "tests/picture.h"
#include "tests/pty_session.h"
#include "tests/tmux_session.h"

namespace {

using namespace std::chrono_literals;

const std::string kInstalledProgram = NIGHTCISTERNS_STAGE_DIR "/games/nightcisterns-ad";

struct TerminalCase {
  const char* name;
  const char* term;
  const char* locale;
  Charset charset;
  enum class Colours { kSixteen, kBoldBright, kNone } colours;
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

// How a cell of PC colour `color` shows, as far as the terminal type can show it.
void expectColour(const ShownCell& cell, int color, TerminalCase::Colours colours) {
  switch (colours) {
    case TerminalCase::Colours::kSixteen:
    case TerminalCase::Colours::kBoldBright:
      EXPECT_EQ(cell.foreground, color);
      break;
    case TerminalCase::Colours::kNone:
      EXPECT_EQ(cell.bold, color >= 9);
      break;
  }
}

const TerminalCase kTerminalCases[] = {
    {"Xterm256", "xterm-256color", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kSixteen},
    {"Screen256", "screen-256color", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kSixteen},
    {"Tmux256", "tmux-256color", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kSixteen},
    {"LinuxConsole", "linux", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kBoldBright},
    {"Vt220", "vt220", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kNone},
    {"Vt100WithoutCharacterInsert", "vt100", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kNone},
    {"XtermInTheCLocale", "xterm-256color", "C", Charset::kAscii, TerminalCase::Colours::kSixteen},
};

class InTmux : public testing::TestWithParam<TerminalCase> {};

TEST_P(InTmux, TitleMarqueeEscapeCreditAndTheTerminalGivenBack) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const TerminalCase& c = GetParam();
  TmuxSession tmux(kInstalledProgram, c.term, c.locale);
  const bool boldIsBright = c.colours == TerminalCase::Colours::kBoldBright;
  const auto shows = [&](const VtermScreen& screen) { return showsLogo(screen, c.charset); };
  ASSERT_TRUE(tmux.waitUntil(shows)) << "no title";
  auto screen = tmux.capture();
  screen->setBoldIsBright(boldIsBright);
  for (std::size_t row = 0; row < LogoTable.size(); ++row) {
    int column = 1;
    for (const LogoRun& run : LogoTable[row].runs)
      for (const char byte : run.text) {
        if (byte != ' ') expectColour(screen->cell(static_cast<int>(row) + 4, column), run.color, c.colours);
        ++column;
      }
  }
  const std::u32string ornaments = decodeUtf8(std::string(glyphBytes(c.charset, '.')) +
                                              std::string(glyphBytes(c.charset, 0xFA)) +
                                              std::string(glyphBytes(c.charset, 0xF9)));
  EXPECT_EQ(screen->rowText(kMarqueeRow, 12, 14), ornaments);
  EXPECT_FALSE(tmux.cursorVisible());

  ASSERT_TRUE(tmux.waitUntil([](const VtermScreen& s) { return marqueeWindow(s) != std::u32string(kMarqueeWidth, U' '); }));
  const std::u32string first = marqueeWindow(*tmux.capture());
  ASSERT_TRUE(tmux.waitUntil([&](const VtermScreen& s) { return marqueeWindow(s) != first; })) << "the marquee stands still";
  auto moving = tmux.capture();
  moving->setBoldIsBright(boldIsBright);
  for (int column = kMarqueeColumn; column < kMarqueeColumn + kMarqueeWidth; ++column)
    if (moving->cell(kMarqueeRow, column).character != U' ')
      expectColour(moving->cell(kMarqueeRow, column), kMarqueeColor, c.colours);
  EXPECT_TRUE(showsLogo(*moving, c.charset));

  tmux.sendKeys("Escape");
  ASSERT_TRUE(tmux.waitUntil([](const VtermScreen& s) { return s.rowText(2, 1, 6) == U"EXIT=0"; }))
      << "the credit and the end did not come";
  auto ended = tmux.capture();
  ended->setBoldIsBright(boldIsBright);
  EXPECT_EQ(ended->rowText(1, 1, 34), decodeUtf8(CreditLine));
  expectColour(ended->cell(1, 1), 15, c.colours);
  for (int row = 3; row <= 25; ++row) EXPECT_EQ(ended->rowText(row, 1, 80), std::u32string(80, U' ')) << row;
  EXPECT_EQ(tmux.modeAfter(), tmux.modeBefore());
  EXPECT_TRUE(tmux.cursorVisible());
}

INSTANTIATE_TEST_SUITE_P(Terminals, InTmux, testing::ValuesIn(kTerminalCases),
                         [](const testing::TestParamInfo<TerminalCase>& test) { return test.param.name; });

class PlainLocale : public testing::TestWithParam<const char*> {};

TEST_P(PlainLocale, SendsOnlyAsciiAndKeepsEveryRowsWidth) {
  ProgramOptions options;
  options.environment = {"TERM=xterm-256color", std::string("LANG=") + GetParam(), std::string("LC_ALL=") + GetParam()};
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen, Charset::kAscii); }));
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) {
    return marqueeWindow(screen) != std::u32string(kMarqueeWidth, U' ');
  }));
  session.send("\x1b");
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  for (const char byte : session.output()) ASSERT_LT(static_cast<unsigned char>(byte), 0x80u);
  EXPECT_EQ(session.screen().rowText(1, 1, 34), decodeUtf8(CreditLine));
}

INSTANTIATE_TEST_SUITE_P(Locales, PlainLocale, testing::Values("C", "POSIX"));

TEST(Locales, Utf8SendsTheCodePagesGlyphsAsUnicode) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen, Charset::kUtf8); }));
  EXPECT_NE(session.output().find("\xC2\xB2"), std::string::npos);  // the superscript two
}

TEST(Installed, ManPageSaysWhatTheProgramDoes) {
  const std::string page = NIGHTCISTERNS_STAGE_DIR "/share/man/man6/nightcisterns-ad.6.gz";
  FILE* text = popen(("gzip -dc " + page).c_str(), "r");
  ASSERT_NE(text, nullptr);
  std::string contents;
  char buffer[4096];
  std::size_t length = 0;
  while ((length = fread(buffer, 1, sizeof buffer, text)) > 0) contents.append(buffer, length);
  EXPECT_EQ(pclose(text), 0);
  for (const char* section : {".SH NAME", ".SH OPTIONS", ".SH KEYS", ".SH REDIRECTION", ".SH EXIT STATUS", ".SH ENVIRONMENT"})
    EXPECT_NE(contents.find(section), std::string::npos) << section;
}

}  // namespace
