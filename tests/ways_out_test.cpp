// Every way out of the program leaves the terminal as it was found: checked in a
// real pseudo-terminal with libvterm as the screen.
#include <csignal>
#include <random>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "advert/logo.h"
#include "advert/marquee.h"
#include "console/glyphs.h"
#include "tests/picture.h"
#include "tests/pty_session.h"

namespace {

using namespace std::chrono_literals;

void expectTerminalGivenBack(PtySession& session) {
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode())) << "the input mode was not put back";
  EXPECT_TRUE(session.screen().cursorVisible()) << "the cursor stayed hidden";
  // Later output shows in the user's own colours.
  session.feedLater("\r\nprompt$ ");
  const ShownCell later = session.screen().cell(session.screen().cursorRow(), 1);
  EXPECT_EQ(later.foreground, -1);
  EXPECT_EQ(later.background, -1);
}

void expectDiedBy(PtySession& session, int signal) {
  const auto status = session.waitForExit(2s);
  ASSERT_TRUE(status.has_value()) << "still running";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "exited with " << WEXITSTATUS(*status);
  EXPECT_EQ(WTERMSIG(*status), signal);
}

class SignalFromOutside : public testing::TestWithParam<int> {};

TEST_P(SignalFromOutside, DuringTheMarqueeRestoresAndDiesByIt) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  kill(session.pid(), GetParam());
  expectDiedBy(session, GetParam());
  expectTerminalGivenBack(session);
}

TEST_P(SignalFromOutside, DuringTheFadeRestoresAndDiesByIt) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  session.send("\x1b");
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return screen.rowText(1, 1, 7) == U"artwork"; }));
  kill(session.pid(), GetParam());
  expectDiedBy(session, GetParam());
  expectTerminalGivenBack(session);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, SignalFromOutside,
                         testing::Values(SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGSEGV, SIGABRT),
                         [](const testing::TestParamInfo<int>& test) { return std::string(sigabbrev_np(test.param)); });

TEST(WaysOut, StopRestoresAndContinueRetakesAndRepaints) {
  ProgramOptions options;
  options.jobControl = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  kill(session.pid(), SIGTSTP);
  ASSERT_TRUE(session.waitForStop()) << "it did not stop";
  session.drain(50ms);
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
  EXPECT_TRUE(session.screen().cursorVisible());

  session.feedLater("\x1b[2J\x1b[H[1]+  Stopped   nightcisterns-ad\r\n$ fg\r\n");  // the shell's own output
  kill(session.pid(), SIGCONT);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); })) << "not repainted after continuing";
  EXPECT_FALSE(session.screen().cursorVisible());
  EXPECT_FALSE(sameMode(session.terminalMode(), session.initialMode()));
  EXPECT_EQ(session.terminalMode().c_lflag & ECHO, 0u);
  const std::u32string before = session.screen().rowText(kMarqueeRow, kMarqueeColumn, 67);
  ASSERT_TRUE(session.waitUntil([&](const VtermScreen& screen) {
    return screen.rowText(kMarqueeRow, kMarqueeColumn, 67) != before;
  })) << "the marquee did not go on";
  session.send("\x1b");
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  expectTerminalGivenBack(session);
}

TEST(WaysOut, StartedInTheBackgroundItStopsBeforeTouchingTheTerminal) {
  ProgramOptions options;
  options.jobControl = true;
  options.background = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitForStop()) << "it did not stop for the terminal";
  session.drain(50ms);
  EXPECT_EQ(session.output(), "");
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

TEST(WaysOut, ResizeClipsAndGrowingBackRepaintsWhole) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  session.resize(12, 40);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); })) << "not repainted at 40 x 12";
  EXPECT_EQ(session.screen().scrolledLines(), 0);
  session.drain(250ms);
  EXPECT_TRUE(showsLogo(session.screen()));
  session.resize(25, 80);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }));
  EXPECT_EQ(session.screen().rowText(kMarqueeRow, 69, 71), U"\u2219\u00B7.");
  EXPECT_EQ(session.screen().scrolledLines(), 0);
  EXPECT_FALSE(session.waitForExit(0ms).has_value()) << "a resize must not end the program";
}

TEST(WaysOut, StormOfResizesEndsWithTheRightPicture) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  for (int i = 0; i < 40; ++i) session.resize(10 + i % 20, 30 + (i * 7) % 60);
  session.resize(25, 80);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }));
  EXPECT_FALSE(session.waitForExit(0ms).has_value());
}

class Hangup : public testing::TestWithParam<bool> {};

TEST_P(Hangup, ClosingTheTerminalEndsTheProgramWithinASecond) {
  ProgramOptions options;
  options.ignoreHangup = GetParam();
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  session.closeMaster();
  const auto status = session.waitForExit(1s);
  ASSERT_TRUE(status.has_value()) << "still running after the terminal went away";
  if (GetParam()) {
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);  // a lost terminal is not a success
  } else {
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGHUP);
  }
}

INSTANTIATE_TEST_SUITE_P(WaysOut, Hangup, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& test) {
                           return test.param ? "HangupIgnored" : "HangupDefault";
                         });

TEST(WaysOut, ClosedOutputPipeEndsBySigpipeWithTheTerminalRestored) {
  ProgramOptions options;
  options.output = ProgramOptions::Output::kClosedPipe;
  PtySession session(options);
  expectDiedBy(session, SIGPIPE);
  expectTerminalGivenBack(session);
}

TEST(WaysOut, FullDiskGivesAMessageAndAFailureStatus) {
  ProgramOptions options;
  options.output = ProgramOptions::Output::kFullDisk;
  PtySession session(options);
  const auto status = session.waitForExit(2s);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_NE(session.output().find("nightcisterns-ad: cannot write to the standard output: No space left on device"),
            std::string::npos)
      << session.output();
  expectTerminalGivenBack(session);
}

TEST(WaysOut, RandomBytesOtherThanEscapeNeitherEndNorDamage) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  std::mt19937 random(2024);
  std::string noise;
  while (noise.size() < 300) {
    const auto byte = static_cast<char>(random() % 256);
    if (byte != '\x1b') noise += byte;
  }
  session.send(noise);
  session.drain(500ms);
  EXPECT_FALSE(session.waitForExit(0ms).has_value()) << "random keys ended the program";
  EXPECT_TRUE(showsLogo(session.screen()));
  EXPECT_EQ(session.screen().rowText(kMarqueeRow, 12, 14), U".\u00B7\u2219");
  EXPECT_EQ(session.screen().scrolledLines(), 0);
}

}  // namespace
