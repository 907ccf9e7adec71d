// The built program, end to end: in a real pseudo-terminal with libvterm as the
// screen, and with standard input and output redirected.
#include <algorithm>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "console/description/glyphs.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/program_checks.h"

namespace {

using namespace std::chrono_literals;

void expectLogoColours(const VtermScreen& screen) { EXPECT_TRUE(showsLogoColours(screen)); }

TEST(Program, TitleMarqueeEscapeCreditEnd) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }))
      << "the logo never appeared";
  expectLogoColours(session.screen());
  for (const int row : {1, 2, 3, 18, 19}) EXPECT_EQ(session.screen().rowText(row, 1, 80), std::u32string(80, U' '));
  ASSERT_TRUE(session.waitUntil(marqueeMoving)) << "the marquee never moved";
  EXPECT_EQ(session.screen().rowText(kMarqueeRow, 12, 14), U".\u00B7\u2219");
  EXPECT_EQ(session.screen().rowText(kMarqueeRow, 69, 71), U"\u2219\u00B7.");
  EXPECT_FALSE(session.screen().cursorVisible());

  session.send("\x1b[A\x1b[24~\x03");  // Up, F12 and Ctrl+C change nothing
  session.drain(std::chrono::milliseconds(300));
  EXPECT_TRUE(showsLogo(session.screen()));
  EXPECT_FALSE(session.waitForExit(std::chrono::milliseconds(0)).has_value());

  session.send("\x1b");
  ASSERT_TRUE(session.waitUntil(showsCredit)) << "the credit never appeared";
  session.send("typed during the fade");
  expectEndedCleanly(session);
  EXPECT_TRUE(showsCredit(session.screen()));
  for (int column = 1; column <= 34; ++column) EXPECT_EQ(session.screen().cell(1, column).foreground, 15);
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(session.screen().rowText(row, 1, 80), std::u32string(80, U' '));
  EXPECT_EQ(session.screen().cursorRow(), 2);
  EXPECT_EQ(session.screen().cursorColumn(), 1);
  EXPECT_EQ(session.pendingInput(), "typed during the fade");
}

// The pace with the real clock: a frame lasts a pause of 0.10 to 0.11 s, not 0.13,
// and not a second, as with a clock that counted whole seconds; keys typed meanwhile,
// each of which wakes the program, neither shorten nor lengthen it.
class Pace : public testing::TestWithParam<bool> {};

TEST_P(Pace, TheMarqueeMovesAColumnAboutEveryElevenHundredths) {
  PtySession session;
  std::vector<std::chrono::steady_clock::time_point> frames;
  std::u32string shown;
  session.onOutput = [&](std::string_view, std::chrono::steady_clock::time_point when) {
    const std::u32string window = marqueeWindow(session.screen());
    if (window != shown && window != std::u32string(kMarqueeWidth, U' ')) frames.push_back(when);
    shown = window;
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (frames.size() < 14 && std::chrono::steady_clock::now() < deadline) {
    session.drain(GetParam() ? 30ms : 100ms);
    if (GetParam()) session.send("a");
  }
  ASSERT_GE(frames.size(), 14u) << "too few frames";
  std::vector<double> intervals;
  for (std::size_t index = 1; index < frames.size(); ++index)
    intervals.push_back(std::chrono::duration<double, std::milli>(frames[index] - frames[index - 1]).count());
  std::sort(intervals.begin(), intervals.end());
  const double median = intervals[intervals.size() / 2];
  EXPECT_GE(median, 95.0);
  EXPECT_LE(median, 120.0);
}

INSTANTIATE_TEST_SUITE_P(Program, Pace, testing::Bool(), [](const testing::TestParamInfo<bool>& test) {
  return test.param ? "WhileKeysAreTyped" : "Idle";
});

// With standard input from a file the picture is still on the terminal, and keys
// typed there must not echo over it.
TEST(Program, KeysTypedOnTheTerminalDoNotEchoWhenInputIsAFile) {
  ProgramOptions options;
  options.inputFile = std::string(100, 'a');
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  EXPECT_EQ(session.terminalMode().c_lflag & ECHO, 0u);
  session.send("###");
  session.drain(300ms);
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(session.screen().rowText(row, 1, 80).find(U"###"), std::u32string::npos) << "echoed on row " << row;
}

TEST(Program, EscapeTypedBeforeTheMarqueeEndsItAtOnce) {
  PtySession session;
  session.send("\x1b");
  ASSERT_TRUE(session.waitUntil(showsCredit));
  expectEndedCleanly(session);
}

TEST(Program, StandardInputFromAnEmptyFileEndsAtTheFirstPoll) {
  ProgramOptions options;
  options.inputFile = "";
  PtySession session(options);
  expectEndedCleanly(session);
  EXPECT_TRUE(showsLogo(session.screen()));
  EXPECT_FALSE(showsCredit(session.screen()));
}

TEST(Program, StandardInputFromAShortFileGivesOneBytePerPoll) {
  ProgramOptions options;
  options.inputFile = "abcd";  // a byte per poll: four frames, then the end
  PtySession session(options);
  expectEndedCleanly(session);
  EXPECT_EQ(session.screen().rowText(kMarqueeRow, kMarqueeColumn, 67), std::u32string(49, U' ') + U"thi");
  EXPECT_FALSE(showsCredit(session.screen()));
}

TEST(Program, RedirectedEmptyInputWritesTheTitleAndOrnaments) {
  const RedirectedRun run = runRedirected("");
  EXPECT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.output, titleText() + ornamentLines());
}

TEST(Program, RedirectedEscapeAddsTheCreditThreeTimes) {
  const RedirectedRun run = runRedirected("\x1b");
  EXPECT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  const std::string credit = std::string(CreditLine) + "\r\n";
  EXPECT_EQ(run.output, titleText() + ornamentLines() + credit + credit + credit);
}

TEST(Program, RedirectedInputOfTwoBytesGivesTwoFrames) {
  const RedirectedRun run = runRedirected("xy");
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.output, titleText() + ornamentLines() + std::string(52, ' ') + "\r\n" + std::string(51, ' ') + "t\r\n");
}

}  // namespace
