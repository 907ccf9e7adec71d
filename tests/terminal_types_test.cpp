// The program end to end in the terminal types people use: the installed program
// inside tmux, the restore in each description's own strings, an AVATAR terminal
// read by an interpreter of its codes, and a sysop's own description.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <vector>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "console/description/glyphs.h"
#include "console/description/terminal_description.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/scratch_folder.h"
#include "tests/program_checks.h"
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
  bool hidesCursor = true;  // the description has civis and cnorm
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

// How a cell of PC colour `color` shows, as far as the terminal type can show it.
void expectColour(const ShownCell& cell, int color, TerminalCase::Colours colours) {
  switch (colours) {
    case TerminalCase::Colours::kSixteen:
    case TerminalCase::Colours::kBoldBright: EXPECT_EQ(cell.foreground, color); break;
    case TerminalCase::Colours::kNone: EXPECT_EQ(cell.bold, color >= 9); break;
  }
}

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
  const std::u32string ornaments =
      decodeUtf8(std::string(glyphBytes(c.charset, '.')) + std::string(glyphBytes(c.charset, 0xFA)) +
                 std::string(glyphBytes(c.charset, 0xF9)));
  EXPECT_EQ(screen->rowText(kMarqueeRow, 12, 14), ornaments);
  EXPECT_EQ(tmux.cursorVisible(), !c.hidesCursor);

  ASSERT_TRUE(
      tmux.waitUntil([](const VtermScreen& s) { return marqueeWindow(s) != std::u32string(kMarqueeWidth, U' '); }));
  const std::u32string first = marqueeWindow(*tmux.capture());
  ASSERT_TRUE(tmux.waitUntil([&](const VtermScreen& s) { return marqueeWindow(s) != first; }))
      << "the marquee stands still";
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
  // Output flags that rewrite bytes, off while the program runs and back after it.
  options.foundMode = [](termios& mode) { mode.c_oflag |= OCRNL | ONLRET | TAB3; };
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([&](const VtermScreen&) { return session.output().size() > 500; }));
  session.drain(std::chrono::milliseconds(300));  // a few frames
  kill(session.pid(), SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expectDiedBy(session, SIGTERM));
  const std::string& output = session.output();
  const std::string restore = c.restore;
  ASSERT_GE(output.size(), restore.size());
  EXPECT_EQ(output.substr(output.size() - restore.size()), restore);
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

const RestoreCase kRestoreCases[] = {
    {"Xterm", "xterm-256color", "\x18\x1b[21;1H\x1b(B\x1b[m\x1b[?12l\x1b[?25h"},
    {"Vt52", "vt52", "\x1bY4 "},
    {"Ansi", "ansi", "\x1b[21;1H\x1b[0;10m"},
};

INSTANTIATE_TEST_SUITE_P(Terminals, SignalRestore, testing::ValuesIn(kRestoreCases),
                         [](const testing::TestParamInfo<RestoreCase>& test) { return test.param.name; });

// An AVATAR terminal, as its description speaks to it: ^V^H row column (from 0, as
// the description's cup sends them), ^V^A attribute, ^V^G erase to the line's end,
// ^V^C/^V^D/^V^E/^V^F one cell up, down, left, right, ^V' and a byte (the cursor
// hidden or shown), ^L clear; CR, LF and BS as they are; glyphs in UTF-8, wrapping at
// once at the last column (am without xenl). Every byte must be one of these.
class AvatarScreen {
 public:
  static constexpr std::uint8_t kPlain = 0x07;  // sgr0
  static constexpr std::uint8_t kBold = 0x10;   // what its bold sets

  explicit AvatarScreen(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size() && faults.empty();) at = step(bytes, at);
  }
  char32_t glyph(int row, int column) const { return cells_[index(row, column)].glyph; }  // from 1
  std::uint8_t attribute(int row, int column) const { return cells_[index(row, column)].attribute; }
  std::u32string rowText(int row, int first, int last) const {
    std::u32string text;
    for (int column = first; column <= last; ++column) text += glyph(row, column);
    return text;
  }
  int scrolled = 0;
  std::vector<std::string> faults;

 private:
  struct Cell {
    char32_t glyph = U' ';
    std::uint8_t attribute = kPlain;
  };
  static std::size_t index(int row, int column) {
    return static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1));
  }
  void lineFeed() {
    if (row_ + 1 < kScreenRows) {
      ++row_;
      return;
    }
    ++scrolled;
    std::copy(cells_.begin() + kScreenColumns, cells_.end(), cells_.begin());
    std::fill(cells_.end() - kScreenColumns, cells_.end(), Cell{});
  }
  void fault(const std::string& what, std::size_t at) { faults.push_back(what + " at byte " + std::to_string(at)); }
  std::size_t step(std::string_view bytes, std::size_t at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    const auto argument = [&](std::size_t offset) -> std::uint8_t {
      return at + offset < bytes.size() ? static_cast<std::uint8_t>(bytes[at + offset]) : 0;
    };
    switch (byte) {
      case 0x16: {
        const std::uint8_t code = argument(1);
        if (code == 0x08) {
          row_ = argument(2);
          column_ = argument(3);
          if (row_ >= kScreenRows || column_ >= kScreenColumns) fault("a move outside the screen", at);
          return at + 4;
        }
        if (code == 0x01) {
          attribute_ = argument(2);
          return at + 3;
        }
        if (code == '\'') return at + 3;
        if (code == 0x07) {
          for (int column = column_; column < kScreenColumns; ++column)
            cells_[index(row_ + 1, column + 1)] = {U' ', attribute_};
        } else if (code == 0x03 && row_ > 0) {
          --row_;
        } else if (code == 0x04) {
          lineFeed();
        } else if (code == 0x05 && column_ > 0) {
          --column_;
        } else if (code == 0x06 && column_ + 1 < kScreenColumns) {
          ++column_;
        } else if (code < 0x03 || code > 0x07) {
          fault("an unknown ^V code " + std::to_string(code), at);
        }
        return at + 2;
      }
      case 0x0C:
        std::fill(cells_.begin(), cells_.end(), Cell{});
        row_ = column_ = 0;
        return at + 1;
      case '\r': column_ = 0; return at + 1;
      case '\n': lineFeed(); return at + 1;
      case '\b':
        if (column_ > 0) --column_;
        return at + 1;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      fault("a control byte " + std::to_string(byte), at);
      return at + 1;
    }
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    const std::u32string character = decodeUtf8(bytes.substr(at, length));
    cells_[index(row_ + 1, column_ + 1)] = {character.empty() ? U'?' : character[0], attribute_};
    if (++column_ == kScreenColumns) {
      column_ = 0;
      lineFeed();
    }
    return at + length;
  }

  std::array<Cell, kScreenRows * kScreenColumns> cells_{};
  int row_ = 0;
  int column_ = 0;
  std::uint8_t attribute_ = kPlain;
};

// The logo's glyphs, the bright ones in bold, and the ornaments beside the marquee.
testing::AssertionResult showsTitle(const AvatarScreen& screen) {
  if (!screen.faults.empty()) return testing::AssertionFailure() << screen.faults.front();
  for (std::size_t row = 0; row < LogoTable.size(); ++row) {
    const int shownRow = static_cast<int>(row) + 4;
    if (screen.rowText(shownRow, 1, kLogoWidth) != logoRowText(row))
      return testing::AssertionFailure() << "logo row " << row + 1;
    int column = 1;
    for (const LogoRun& run : LogoTable[row].runs)
      for (const char byte : run.text) {
        const std::uint8_t want = run.color >= 9 ? AvatarScreen::kBold : AvatarScreen::kPlain;
        if (byte != ' ' && screen.attribute(shownRow, column) != want)
          return testing::AssertionFailure() << "row " << shownRow << " column " << column << " not in its attribute";
        ++column;
      }
  }
  const std::u32string ornaments =
      decodeUtf8(std::string(glyphBytes(Charset::kUtf8, '.')) + std::string(glyphBytes(Charset::kUtf8, 0xFA)));
  if (screen.rowText(kMarqueeRow, 12, 13) != ornaments) return testing::AssertionFailure() << "no ornaments";
  if (screen.scrolled != 0) return testing::AssertionFailure() << "the screen scrolled";
  return testing::AssertionSuccess();
}

struct AvatarCase {
  const char* name;
  const char* term;
  bool keysFromAFile;  // the terminal only shows the picture
};

void PrintTo(const AvatarCase& c, std::ostream* out) { *out << c.name; }

class Avatar : public testing::TestWithParam<AvatarCase> {};

// An AVATAR cursor move to row or column 10 holds a line feed: the driver must not
// put a CR before it, whether the program reads the terminal's keys or not.
TEST_P(Avatar, TheWholeProgramDrawsThePictureInItsOwnCodes) {
  const AvatarCase& c = GetParam();
  ProgramOptions options;
  options.environment = {std::string("TERM=") + c.term, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  if (c.keysFromAFile) options.inputFile = std::string(20, 'a') + "\x1b";
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([&](const VtermScreen&) { return showsTitle(AvatarScreen(session.output())); }))
      << showsTitle(AvatarScreen(session.output())).message();
  const termios running = session.terminalMode();
  EXPECT_EQ(running.c_oflag & OPOST, 0u) << "the driver may rewrite the program's bytes";
  EXPECT_EQ((running.c_lflag & ISIG) != 0, c.keysFromAFile)
      << "a terminal the program does not read keeps its signal keys";
  if (!c.keysFromAFile) session.send("\x1b");
  const auto status = session.waitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const AvatarScreen ended(session.output());
  EXPECT_TRUE(ended.faults.empty()) << ended.faults.front();
  EXPECT_EQ(ended.rowText(1, 1, 34), decodeUtf8(CreditLine));
  EXPECT_EQ(ended.scrolled, 0);
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

const AvatarCase kAvatarCases[] = {
    {"Avatar", "avatar", false},
    {"Avatar0", "avatar0", false},
    {"Avatar0Plus", "avatar0+", false},
    {"Avatar1KeysFromAFile", "avatar1", true},
};

INSTANTIATE_TEST_SUITE_P(Terminals, Avatar, testing::ValuesIn(kAvatarCases),
                         [](const testing::TestParamInfo<AvatarCase>& test) { return test.param.name; });

// A sysop's own description, compiled with tic into a scratch $TERMINFO, removed after.
class OwnDescription : public testing::Test {
 protected:
  // False when tic cannot compile it here.
  bool compile(const std::string& source) {
    const std::string file = directory_ + "/source";
    std::ofstream(file) << source;
    return std::system(("tic -x -o '" + directory_ + "' '" + file + "' > /dev/null 2>&1").c_str()) == 0;
  }
  ScratchFolder folder_{"nightcisterns-terminfo"};
  const std::string& directory_ = folder_.path();
};

// PC-ANSI only by an alias: code page 437 whatever the locale, and the PC-ANSI way
// out (no CAN, which such a terminal shows), as for ansi itself.
TEST_F(OwnDescription, APcAnsiNameThatIsOnlyAnAliasGetsCodePage437AndItsWaysOut) {
  if (!compile("bbsterm|ansi-bbs|a sysop's own BBS terminal,\n\tuse=ansi,\n"))
    GTEST_SKIP() << "tic (ncurses-bin) cannot compile a description here";
  const TerminalProfile profile = describe("bbsterm", nullptr, Charset::kUtf8, {directory_});
  EXPECT_EQ(profile.charset, Charset::kCp437);
  EXPECT_FALSE(profile.cancelsSequences);
  ProgramOptions options;
  options.environment = {"TERM=bbsterm", "TERMINFO=" + directory_, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  options.codePage437 = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }));
  EXPECT_NE(session.output().find('\xFD'), std::string::npos) << "the superscript two as code page 437";
  EXPECT_EQ(session.output().find("\xC2\xB2"), std::string::npos) << "UTF-8 went to a PC-ANSI terminal";
  kill(session.pid(), SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expectDiedBy(session, SIGTERM));
  const std::string restore = "\x1b[21;1H\x1b[0;10m";  // ansi's cup and sgr0, no CAN
  const std::string& output = session.output();
  ASSERT_GE(output.size(), restore.size());
  EXPECT_EQ(output.substr(output.size() - restore.size()), restore);
  EXPECT_EQ(output.find('\x18'), std::string::npos) << "a CAN went to a PC-ANSI terminal";
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

// A sysop's own description whose cursor-show and attribute reset are far longer
// than any installed (100 bytes each, 25 at most in Debian's): a signal's way out
// sends both whole. Each ends in what it does, so a string cut short or left out
// leaves the cursor hidden or the colours set.
TEST_F(OwnDescription, ALongCursorShowAndAttributeResetAreGivenBackWholeOnSigterm) {
  std::string showCursor;
  for (int time = 0; time < 15; ++time) showCursor += "\\E[?25l";
  showCursor += "\\E[?000025h";
  std::string resetColors;
  for (int time = 0; time < 18; ++time) resetColors += "\\E[31m";
  resetColors += "\\E[0000000m";
  if (!compile("longrestore|a sysop's own terminal with long strings,\n\tcnorm=" + showCursor +
               ",\n\tsgr0=" + resetColors + ",\n\tuse=xterm-256color,\n"))
    GTEST_SKIP() << "tic (ncurses-bin) cannot compile a description here";
  const TerminalProfile profile = describe("longrestore", nullptr, Charset::kUtf8, {directory_});
  ASSERT_EQ(profile.showCursor.size(), 100u);
  ASSERT_EQ(profile.resetAttributes.size(), 100u);
  ProgramOptions options;
  options.environment = {"TERM=longrestore", "TERMINFO=" + directory_, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }));
  EXPECT_FALSE(session.screen().cursorVisible());
  kill(session.pid(), SIGTERM);
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
  EXPECT_TRUE(session.screen().cursorVisible()) << "the cursor-show did not come whole";
  session.feedLater("\r\nprompt$ ");
  const ShownCell later = session.screen().cell(session.screen().cursorRow(), 1);
  EXPECT_EQ(later.foreground, -1) << "the attribute reset did not come whole";
  EXPECT_EQ(later.background, -1) << "the attribute reset did not come whole";
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

// One longer than the restore can keep is said at the start, before anything is
// drawn: the program never leaves a terminal without its cursor-show.
TEST_F(OwnDescription, ACursorShowLongerThanTheRestoreKeepsEndsItAtTheStartWithAMessage) {
  std::string showCursor;
  for (int time = 0; time < 800; ++time) showCursor += "\\E[?25l";
  showCursor += "\\E[?25h";
  if (!compile("hugerestore|a sysop's own terminal with a huge cursor-show,\n\tcnorm=" + showCursor +
               ",\n\tuse=xterm-256color,\n"))
    GTEST_SKIP() << "tic (ncurses-bin) cannot compile a description here";
  ProgramOptions options;
  options.environment = {"TERM=hugerestore", "TERMINFO=" + directory_, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  PtySession session(options);
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "died by " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(session.output().find("nightcisterns-ad: cannot use the terminal's description: its cursor address, "
                                  "attribute reset or cursor-show is longer than 4096 bytes"),
            std::string::npos)
      << session.output();
  EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << "it drew";
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

}  // namespace
