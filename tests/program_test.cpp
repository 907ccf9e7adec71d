// The built program, end to end: in a real pseudo-terminal with libvterm as the
// screen, and with standard input and output redirected.
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "advert/logo.h"
#include "console/glyphs.h"
#include "tests/pty_session.h"

namespace {

using namespace std::chrono_literals;

std::u32string logoRowText(std::size_t row) {
  std::u32string text;
  for (const LogoRun& run : LogoTable[row].runs)
    for (const char byte : run.text) text += unicodeOf(static_cast<std::uint8_t>(byte));
  return text;
}

bool showsLogo(const VtermScreen& screen) {
  for (std::size_t row = 0; row < LogoTable.size(); ++row)
    if (screen.rowText(static_cast<int>(row) + 4, 1, kLogoWidth) != logoRowText(row)) return false;
  return true;
}

void expectLogoColours(const VtermScreen& screen) {
  for (std::size_t row = 0; row < LogoTable.size(); ++row) {
    int column = 1;
    for (const LogoRun& run : LogoTable[row].runs)
      for (const char byte : run.text) {
        if (byte != ' ') {
          EXPECT_EQ(screen.cell(static_cast<int>(row) + 4, column).foreground, run.color);
        }
        ++column;
      }
  }
}

TEST(Program, PaintsTheTitleAndRestoresTheTerminal) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(showsLogo)) << "the logo never appeared";
  expectLogoColours(session.screen());
  for (const int row : {1, 2, 3, 18, 19})
    EXPECT_EQ(session.screen().rowText(row, 1, 80), std::u32string(80, U' '));
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(session.screen().cursorVisible());
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
  EXPECT_TRUE(showsLogo(session.screen())) << "the picture must stay after the end";
}

TEST(Program, RedirectedOutputIsTheTitleText) {
  const RedirectedRun run = runRedirected("");
  EXPECT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  std::string expected = "\r\n\r\n\r\n";
  for (const LogoRow& row : LogoTable) {
    for (const LogoRun& run2 : row.runs) expected += run2.text;
    expected += "\r\n";
  }
  expected += "\r\n\r\n";
  EXPECT_EQ(run.output.substr(0, expected.size()), expected);
}

}  // namespace
