// The installed program in the terminals and locales people use: inside tmux with
// several terminal types, and in a pseudo-terminal in the C and POSIX locales.
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "console/glyphs.h"
#include "tests/picture.h"
#include "tests/pty_session.h"
#include "tests/scratch_folder.h"
#include "tests/tmux_session.h"

namespace {

using namespace std::chrono_literals;

// Runs the staged binary end to end and checks what a user's terminal would hold afterwards. The
// suites are driven by small case tables that pair a terminal type or locale with what should
// appear. A test starts a session inside tmux or on a pseudo-terminal, waits until the screen or
// the raw output reaches a known state, and then compares. Most tests go on to end the program
// with Escape or SIGTERM and check what it left behind. The waits must precede the comparisons,
// because the program draws while the test runs. The last test reads the staged manual page
// instead.
const std::string kInstalledProgram = NIGHTCISTERNS_STAGE_DIR "/games/nightcisterns-ad";

struct TerminalCase {
  const char* name;
  const char* term;
  const char* locale;
  Charset charset;
  // Decides how a colour is checked. With kSixteen the cell's foreground is compared as it stands,
  // with kBoldBright the screen model first has to count bold as bright, and with kNone bold alone
  // tells bright from dark.
  enum class Colours { kSixteen, kBoldBright, kNone } colours;
  bool hidesCursor = true;  // the description has civis and cnorm
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TerminalCase; without it a failure would print the case as raw bytes.
void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

// How a cell of PC colour `color` shows, as far as the terminal type can show it.
void expectColour(const ShownCell& cell, int color, TerminalCase::Colours colours) {
  switch (colours) {
    case TerminalCase::Colours::kSixteen:
    case TerminalCase::Colours::kBoldBright:
      EXPECT_EQ(cell.foreground, color);
      break;
    case TerminalCase::Colours::kNone:
      // Without colours the bright ones show as bold, counted from 9: the credit's 15 must be
      // bold, while 7 and also 8 must not.
      EXPECT_EQ(cell.bold, color >= 9);
      break;
  }
}

// Rows are filled by position. Only the vt100 row gives the last field, since its cursor is
// expected to stay visible; the others take the default true.
const TerminalCase kTerminalCases[] = {
    {"Xterm256", "xterm-256color", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kSixteen},
    {"Screen256", "screen-256color", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kSixteen},
    {"Tmux256", "tmux-256color", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kSixteen},
    {"LinuxConsole", "linux", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kBoldBright},
    {"Vt220", "vt220", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kNone},
    {"Vt100WithoutCharacterInsert", "vt100", "C.UTF-8", Charset::kUtf8, TerminalCase::Colours::kNone, false},
    {"XtermInTheCLocale", "xterm-256color", "C", Charset::kAscii, TerminalCase::Colours::kSixteen},
};

class InTmux : public testing::TestWithParam<TerminalCase> {};

TEST_P(InTmux, TitleMarqueeEscapeCreditAndTheTerminalGivenBack) {
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  const TerminalCase& c = GetParam();
  TmuxSession tmux(kInstalledProgram, c.term, c.locale);
  const bool boldIsBright = c.colours == TerminalCase::Colours::kBoldBright;
  const auto shows = [&](const VtermScreen& screen) { return showsLogo(screen, c.charset); };
  // An assertion rather than an expectation: the cell checks below would report dozens of
  // misleading failures if the title never came.
  ASSERT_TRUE(tmux.waitUntil(shows)) << "no title";
  auto screen = tmux.capture();
  screen->setBoldIsBright(boldIsBright);
  // Screen cells count from 1 and the logo starts on screen row 4, so table row 0 is compared with
  // row 4 and table row 2 with row 6.
  for (std::size_t row = 0; row < LogoTable.size(); ++row) {
    int column = 1;
    for (const LogoRun& run : LogoTable[row].runs)
      for (const char byte : run.text) {
        // A blank cell shows no foreground, so its colour is not compared, but the column still
        // advances past it to keep later bytes aligned.
        if (byte != ' ') expectColour(screen->cell(static_cast<int>(row) + 4, column), run.color, c.colours);
        ++column;
      }
  }
  // The glyphs may take several bytes each in UTF-8, so they are decoded to code points first:
  // three characters for the three columns 12 to 14, both ends included.
  const std::u32string ornaments = decodeUtf8(std::string(glyphBytes(c.charset, '.')) +
                                              std::string(glyphBytes(c.charset, 0xFA)) +
                                              std::string(glyphBytes(c.charset, 0xF9)));
  EXPECT_EQ(screen->rowText(kMarqueeRow, 12, 14), ornaments);
  EXPECT_EQ(tmux.cursorVisible(), !c.hidesCursor);

  // The window starts blank, so the movement check waits for text first; otherwise the first
  // letters arriving would already pass for movement.
  ASSERT_TRUE(tmux.waitUntil([](const VtermScreen& s) { return marqueeWindow(s) != std::u32string(kMarqueeWidth, U' '); }));
  const std::u32string first = marqueeWindow(*tmux.capture());
  ASSERT_TRUE(tmux.waitUntil([&](const VtermScreen& s) { return marqueeWindow(s) != first; })) << "the marquee stands still";
  auto moving = tmux.capture();
  // Each capture is a screen of its own, so the bold setting has to be made again before its
  // colours are read.
  moving->setBoldIsBright(boldIsBright);
  for (int column = kMarqueeColumn; column < kMarqueeColumn + kMarqueeWidth; ++column)
    if (moving->cell(kMarqueeRow, column).character != U' ')
      expectColour(moving->cell(kMarqueeRow, column), kMarqueeColor, c.colours);
  EXPECT_TRUE(showsLogo(*moving, c.charset));

  tmux.sendKeys("Escape");
  // The marker on row 2 carries the exit status, so this waits for the end of the program and
  // checks for success at once. The final capture must come after it.
  ASSERT_TRUE(tmux.waitUntil([](const VtermScreen& s) { return s.rowText(2, 1, 6) == U"EXIT=0"; }))
      << "the credit and the end did not come";
  auto ended = tmux.capture();
  ended->setBoldIsBright(boldIsBright);
  EXPECT_EQ(ended->rowText(1, 1, 34), decodeUtf8(CreditLine));
  expectColour(ended->cell(1, 1), 15, c.colours);
  // Row 1 holds the credit and row 2 the exit marker; the rest of the 25 rows must be blank, with
  // no remains of the picture.
  for (int row = 3; row <= 25; ++row) EXPECT_EQ(ended->rowText(row, 1, 80), std::u32string(80, U' ')) << row;
  EXPECT_EQ(tmux.modeAfter(), tmux.modeBefore());
  EXPECT_TRUE(tmux.cursorVisible());
}

// The case's name becomes part of the test's name, as in Terminals/InTmux.(test)/Vt220, so names
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Terminals, InTmux, testing::ValuesIn(kTerminalCases),
                         [](const testing::TestParamInfo<TerminalCase>& test) { return test.param.name; });

class PlainLocale : public testing::TestWithParam<const char*> {};

TEST_P(PlainLocale, SendsOnlyAsciiAndKeepsEveryRowsWidth) {
  ProgramOptions options;
  options.environment = {"TERM=xterm-256color", std::string("LANG=") + GetParam(), std::string("LC_ALL=") + GetParam()};
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen, Charset::kAscii); }));
  // Waiting for the marquee puts its bytes into the output as well, so the ASCII check below
  // covers more than the title.
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) {
    return marqueeWindow(screen) != std::u32string(kMarqueeWidth, U' ');
  }));
  session.send("\x1b");
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // The cast matters where char is signed: C2h would be -62 there and pass as less than 80h. The
  // assertion stops at the first bad byte instead of reporting them one by one.
  for (const char byte : session.output()) ASSERT_LT(static_cast<unsigned char>(byte), 0x80u);
  EXPECT_EQ(session.screen().rowText(1, 1, 34), decodeUtf8(CreditLine));
}

INSTANTIATE_TEST_SUITE_P(Locales, PlainLocale, testing::Values("C", "POSIX"));

TEST(Locales, Utf8SendsTheCodePagesGlyphsAsUnicode) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen, Charset::kUtf8); }));
  // Searches the raw bytes, not the decoded screen, to see the encoding itself: U+00B2 is C2h B2h
  // in UTF-8.
  EXPECT_NE(session.output().find("\xC2\xB2"), std::string::npos);  // the superscript two
}

// A terminal without cursor addressing gets the picture's text with no escape
// sequence, in the glyphs of the locale's charset: no byte above 7Fh in the C
// locale, UTF-8 in C.UTF-8, the code page's own bytes in an IBM437 locale (made
// here with localedef, since none is installed).
struct DumbCase {
  const char* name;
  const char* locale;
  Charset charset;
};

void PrintTo(const DumbCase& c, std::ostream* out) { *out << c.name; }

class DumbTerminal : public testing::TestWithParam<DumbCase> {};

TEST_P(DumbTerminal, GetsThePicturesTextInTheLocalesGlyphs) {
  const DumbCase& c = GetParam();
  ProgramOptions options;
  options.environment = {"TERM=dumb", std::string("LANG=") + c.locale, std::string("LC_ALL=") + c.locale};
  // Declared outside the if and before the session, so the folder object outlives the program that
  // reads its locale from there.
  std::optional<ScratchFolder> locales;
  if (c.charset == Charset::kCp437) {
    const std::string localeDirectory = locales.emplace("nightcisterns-locale").path();
    if (std::system(("localedef -f IBM437 -i en_US " + localeDirectory + "/" + c.locale + " > /dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "localedef cannot make an IBM437 locale here";
    // The C library looks for the locale under LOCPATH by name, which is why localedef wrote it to
    // a subfolder called c.locale.
    options.environment.push_back("LOCPATH=" + localeDirectory);
  }
  PtySession session(options);
  std::string title = inCharset(titleText() + ornamentLines(), c.charset);
  // Carriage returns are dropped here and from the output alike, so line ends that the
  // pseudo-terminal turns into CR LF still compare equal.
  std::erase(title, '\r');
  const auto text = [&] {
    std::string output = session.output();
    std::erase(output, '\r');
    return output;
  };
  // More bytes than the title plus two marquee widths means that marquee text has been written too
  // before Escape ends the run.
  EXPECT_TRUE(session.waitUntil([&](const VtermScreen&) { return text().size() > title.size() + 2 * kMarqueeWidth; }));
  session.send("\x1b");
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const std::string output = text();
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "an escape sequence went to a dumb terminal";
  // Compared from the first byte, so anything sent ahead of the title fails. A shorter output
  // gives a shorter substr and a plain mismatch.
  EXPECT_EQ(output.substr(0, title.size()), title);
  if (c.charset == Charset::kAscii) {
    for (const char byte : output) ASSERT_LT(static_cast<unsigned char>(byte), 0x80u);
  }
  // FDh cannot occur in valid UTF-8 and lies above ASCII, so it must be found in the IBM437 case
  // and be missing in the other two.
  EXPECT_EQ(output.find('\xFD') != std::string::npos, c.charset == Charset::kCp437);  // the superscript two
}

const DumbCase kDumbCases[] = {
    {"CLocale", "C", Charset::kAscii},
    {"Utf8", "C.UTF-8", Charset::kUtf8},
    {"Ibm437", "en_US.IBM437", Charset::kCp437},
};

INSTANTIATE_TEST_SUITE_P(Terminals, DumbTerminal, testing::ValuesIn(kDumbCases),
                         [](const testing::TestParamInfo<DumbCase>& test) { return test.param.name; });

// A signal's restore sends the description's own strings: its cup for the model's
// cursor (row 21, column 1 while the marquee runs), its sgr0 and its cnorm, with CAN
// first only where the terminal ends a sequence with it.
struct RestoreCase {
  const char* name;
  const char* term;
  const char* restore;  // the last bytes the terminal gets
};

void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.name; }

class SignalRestore : public testing::TestWithParam<RestoreCase> {};

TEST_P(SignalRestore, SendsTheDescriptionsStrings) {
  const RestoreCase& c = GetParam();
  ProgramOptions options;
  options.environment = {std::string("TERM=") + c.term, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  PtySession session(options);
  // Counts bytes instead of reading the screen, so one wait serves terminal types whose sequences
  // differ, such as vt52.
  ASSERT_TRUE(session.waitUntil([&](const VtermScreen&) { return session.output().size() > 500; }));
  session.drain(std::chrono::milliseconds(300));  // a few frames
  kill(session.pid(), SIGTERM);
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  // The process must die of the signal itself; restoring the terminal and then exiting normally
  // would fail here.
  EXPECT_TRUE(WIFSIGNALED(*status));
  const std::string& output = session.output();
  const std::string restore = c.restore;
  // Guards the subtraction below: with a shorter output it would wrap around and substr would
  // throw.
  ASSERT_GE(output.size(), restore.size());
  EXPECT_EQ(output.substr(output.size() - restore.size()), restore);
}

// The vt52 row shows the cursor arithmetic: row 21 is 20 counted from zero, plus 32 is 52, the
// character 4; column 1 becomes 0 plus 32, a space. Its description adds nothing after that, while
// xterm's goes on with sgr0 and cnorm.
const RestoreCase kRestoreCases[] = {
    {"Xterm", "xterm-256color", "\x18\x1b[21;1H\x1b(B\x1b[m\x1b[?12l\x1b[?25h"},
    {"Vt52", "vt52", "\x1bY4 "},
    {"Ansi", "ansi", "\x1b[21;1H\x1b[0;10m"},
};

INSTANTIATE_TEST_SUITE_P(Terminals, SignalRestore, testing::ValuesIn(kRestoreCases),
                         [](const testing::TestParamInfo<RestoreCase>& test) { return test.param.name; });

TEST(Installed, ManPageSaysWhatTheProgramDoes) {
  const std::string page = NIGHTCISTERNS_STAGE_DIR "/share/man/man6/nightcisterns-ad.6.gz";
  FILE* text = popen(("gzip -dc " + page).c_str(), "r");
  ASSERT_NE(text, nullptr);
  std::string contents;
  char buffer[4096];
  std::size_t length = 0;
  while ((length = fread(buffer, 1, sizeof buffer, text)) > 0) contents.append(buffer, length);
  // popen succeeds even if gzip cannot open the page, so a missing or damaged file shows up here,
  // in gzip's exit status.
  EXPECT_EQ(pclose(text), 0);
  for (const char* section : {".SH NAME", ".SH OPTIONS", ".SH KEYS", ".SH REDIRECTION", ".SH EXIT STATUS", ".SH ENVIRONMENT"})
    EXPECT_NE(contents.find(section), std::string::npos) << section;
}

}  // namespace
