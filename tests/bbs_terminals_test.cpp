// The terminals BBS callers sit at, in a pseudo-terminal: a text-only one gets the
// picture's text and no escape sequence, a PC-ANSI one code page 437 and eight colours.
#include <regex>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/marquee.h"
#include "console/description/glyphs.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/program_checks.h"

namespace {

// Both the expected title and the captured output pass through here, so sizes and offsets agree
// whichever line endings either side holds.
std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

TEST(TextOnlyTerminal, GetsThePicturesTextAndNoEscapeSequence) {
  ProgramOptions options;
  options.environment = {"TERM=dumb", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  PtySession session(options);
  const std::string title = withoutCarriageReturns(inCharset(titleText() + ornamentLines(), Charset::kUtf8));
  // Counts bytes, not cells: the output must pass the title by more than two marquee widths, each
  // with one extra byte, before Escape is sent.
  ASSERT_TRUE(session.waitUntil([&](const VtermScreen&) {
    return withoutCarriageReturns(session.output()).size() > title.size() + 2 * (kMarqueeWidth + 1);
  })) << "no frames";
  session.send("\x1b");  // the keys still come from the terminal
  // A fatal assertion inside a helper returns only from that helper; this wrapper stops the test
  // too.
  ASSERT_NO_FATAL_FAILURE(expectExitStatus(session, 0));
  const std::string output = withoutCarriageReturns(session.output());
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "an escape sequence went to a dumb terminal";
  EXPECT_EQ(output.substr(0, title.size()), title);
  const std::string credit = std::string(CreditLine) + "\n";
  // Three credits back to back must be the very end, so a byte between or after them fails.
  EXPECT_EQ(output.substr(output.size() - 3 * credit.size()), credit + credit + credit);
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

TEST(PcAnsiTerminal, GetsCodePage437AndItsEightColoursInAUtf8Locale) {
  ProgramOptions options;
  // The locale says UTF-8 but the terminal type does not, and the checks below require the type to
  // win.
  options.environment = {"TERM=ansi", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  options.codePage437 = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }));
  auto& screen = const_cast<VtermScreen&>(session.screen());
  // Bright colours arrive as bold plus 30-37, so without this they would read as their dark forms;
  // 15, checked below, is bold with 37.
  screen.setBoldIsBright(true);
  EXPECT_TRUE(showsLogoColours(screen));
  EXPECT_EQ(screen.cell(kMarqueeRow, kMarqueeColumn + kMarqueeWidth - 1).foreground, kMarqueeColor);
  session.send("\x1b");
  ASSERT_NO_FATAL_FAILURE(expectExitStatus(session, 0));
  EXPECT_TRUE(showsCredit(screen));
  EXPECT_EQ(screen.cell(1, 1).foreground, 15);
  const std::string& output = session.output();
  EXPECT_NE(output.find('\xFD'), std::string::npos) << "the superscript two as its code page byte";
  EXPECT_EQ(output.find("\xC2\xB2"), std::string::npos) << "UTF-8 to a code page 437 terminal";
  // Finds a bright code anywhere in the parameters: ESC[1;95m matches, ESC[1;35m does not.
  EXPECT_FALSE(std::regex_search(output, std::regex("\x1b\\[[0-9;]*9[0-7][;m]"))) << "SGR 90-97";
  // The shared prefix covers both hiding (?25l) and showing (?25h).
  EXPECT_EQ(output.find("\x1b[?25"), std::string::npos) << "ansi describes no cursor hiding";
}

}  // namespace
