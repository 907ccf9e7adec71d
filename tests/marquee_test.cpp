#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "advert/marquee.h"
#include "console/keys/day_clock.h"
#include "tests/recording_console.h"

namespace {

using Kind = ConsoleCall::Kind;
using namespace std::string_view_literals;

const KeyCode kUp = extendedKey(72);
const KeyCode kF1 = extendedKey(59);
const KeyCode kCtrlC = characterKey(3);

// The marquee entered as the program enters it: row 20 blank, colour 8.
struct MarqueeRun {
  RecordingConsole console;
  std::vector<std::string> frames;
  bool returned = false;

  void run() {
    console.setColor(8);
    console.locate(20, 1);
    console.calls.clear();
    try {
      runMarquee(console);
      returned = true;
    } catch (const PollLimitReached&) {
    }
    for (std::size_t i = 0; i + 1 < console.calls.size(); ++i) {
      const ConsoleCall& call = console.calls[i];
      if (call.kind == Kind::kLocate && call.first == kMarqueeRow && call.second == kMarqueeColumn)
        frames.push_back(console.calls[i + 1].text);
    }
  }
};

std::string padded() { return std::string(52, ' ') + std::string(MarqueeText) + std::string(52, ' '); }

TEST(Marquee, TextIsExact) {
  EXPECT_EQ(MarqueeText.size(), 227u);
  EXPECT_EQ(MarqueeText.substr(0, 41), "this file passed through Nightcisterns - "sv);
  const std::string_view phone = MarqueeText.substr(41, 12);
  for (const std::size_t digit : {0u, 1u, 2u, 4u, 5u, 6u, 8u, 9u, 10u, 11u}) EXPECT_TRUE(std::isdigit(phone[digit]));
  EXPECT_EQ(phone[3], '.');
  EXPECT_EQ(phone[7], '.');
  EXPECT_EQ(MarqueeText.substr(53, 9), " - sysop "sv);
  EXPECT_EQ(MarqueeText[62], '\xFA');
  EXPECT_EQ(MarqueeText.substr(63, 27), " Marrowlanterns - co.sysop "sv);
  EXPECT_EQ(MarqueeText[90], '\xFA');
  EXPECT_EQ(MarqueeText.substr(224), "t  "sv);
}

TEST(Marquee, FramesShowSlicesOfThePaddedText) {
  MarqueeRun run;
  run.console.pollLimit = 2 + 279 + 60;
  run.run();
  ASSERT_GE(run.frames.size(), 279u + 3);
  const std::string blank(52, ' ');
  for (const std::string& frame : run.frames) ASSERT_EQ(frame.size(), 52u);
  EXPECT_EQ(run.frames[0], blank);                                    // frame 1
  EXPECT_EQ(run.frames[1], std::string(51, ' ') + "t");               // frame 2: first character at column 67
  EXPECT_EQ(run.frames[52], std::string(MarqueeText.substr(0, 52)));  // frame 53: it reaches column 16
  EXPECT_EQ(run.frames[53], std::string(MarqueeText.substr(1, 52)));  // frame 54: and is gone
  EXPECT_EQ(run.frames[276], std::string("t").append(51, ' '));       // frame 277: the last "t" at column 16
  EXPECT_EQ(run.frames[277], blank);                                  // frames 278, 279 and the next frame 1
  EXPECT_EQ(run.frames[278], blank);
  EXPECT_EQ(run.frames[279], blank);
  EXPECT_EQ(run.frames[280], run.frames[1]);
  for (std::size_t frame = 0; frame < 279; ++frame) EXPECT_EQ(run.frames[frame], padded().substr(frame, 52));
}

TEST(Marquee, OrnamentsFrameTheWindow) {
  MarqueeRun run;
  run.console.waitingKeys = {kEscapeKey};
  run.run();
  const TextScreen& screen = run.console.screen;
  EXPECT_EQ(screen.cell(20, 12), (Cell{'.', 0x08}));
  EXPECT_EQ(screen.cell(20, 13), (Cell{0xFA, 0x07}));
  EXPECT_EQ(screen.cell(20, 14), (Cell{0xF9, 0x0F}));
  EXPECT_EQ(screen.cell(20, 69), (Cell{0xF9, 0x0F}));
  EXPECT_EQ(screen.cell(20, 70), (Cell{0xFA, 0x07}));
  EXPECT_EQ(screen.cell(20, 71), (Cell{'.', 0x08}));
  for (const int column : {11, 15, 16, 67, 68, 72}) EXPECT_EQ(screen.cell(20, column).glyph, ' ');
}

TEST(Marquee, EscapeAlreadyWaitingEndsItAtTheFirstPoll) {
  MarqueeRun run;
  run.console.waitingKeys = {kEscapeKey};
  run.run();
  EXPECT_TRUE(run.returned);
  EXPECT_TRUE(run.frames.empty());
  EXPECT_EQ(run.console.screen.attribute(), 0x08);
  EXPECT_EQ(run.console.screen.cursorRow(), 21);
  EXPECT_EQ(run.console.screen.cursorColumn(), 1);
  ASSERT_EQ(run.console.calls.size(), 6u * 3 + 1);
  EXPECT_EQ(run.console.calls.back().kind, Kind::kPollKey);
}

TEST(Marquee, EscapeBehindOtherKeysIsFoundThatManyPollsLater) {
  MarqueeRun run;
  run.console.waitingKeys = {characterKey('a'), kUp, characterKey('b'), kEscapeKey};
  run.run();
  EXPECT_TRUE(run.returned);
  EXPECT_EQ(run.frames.size(), 3u);
  EXPECT_EQ(run.console.polls, 4);
  EXPECT_EQ(run.console.screen.attribute(), 0x0C);
  EXPECT_EQ(run.console.calls.back().kind, Kind::kPollKey);  // no frame after the Escape
}

TEST(Marquee, EscapeDuringAFrameEndsItAfterThatFramesPause) {
  MarqueeRun run;
  run.console.keysTypedBeforePoll[11] = {kEscapeKey};  // typed while frame 10 is shown
  run.run();
  EXPECT_TRUE(run.returned);
  EXPECT_EQ(run.frames.size(), 10u);
  const auto& calls = run.console.calls;
  EXPECT_EQ(calls[calls.size() - 2].kind, Kind::kPause);
  EXPECT_EQ(calls[calls.size() - 3].kind, Kind::kWriteLine);
}

TEST(Marquee, ExtendedKeysAndCtrlCNeverEndIt) {
  MarqueeRun run;
  for (int i = 0; i < 200; ++i) run.console.waitingKeys.insert(run.console.waitingKeys.end(), {kUp, kF1, kCtrlC});
  run.console.pollLimit = 600;
  run.run();
  EXPECT_FALSE(run.returned);
  EXPECT_TRUE(run.console.waitingKeys.empty());  // every poll took one key
}

TEST(Marquee, TwoKeysAtTheEndOfAPassArePolledWithNoFrameBetween) {
  MarqueeRun run;
  run.console.keysTypedBeforePoll[280] = {characterKey('x'), kEscapeKey};
  run.run();
  EXPECT_TRUE(run.returned);
  EXPECT_EQ(run.frames.size(), 279u);
  EXPECT_EQ(run.console.polls, 281);
  const auto& calls = run.console.calls;
  EXPECT_EQ(calls[calls.size() - 1].kind, Kind::kPollKey);
  EXPECT_EQ(calls[calls.size() - 2].kind, Kind::kPollKey);
  EXPECT_EQ(calls[calls.size() - 3].kind, Kind::kPause);
}

TEST(Marquee, PollsOnlyAtPassStartsAndAfterEachPause) {
  MarqueeRun run;
  run.console.pollLimit = 2 * 280 + 5;
  run.run();
  const auto& calls = run.console.calls;
  std::size_t i = 6 * 3;  // after the ornaments
  int passes = 0;
  while (i < calls.size()) {
    ASSERT_EQ(calls[i].kind, Kind::kPollKey) << i;  // the pass's start
    if (++i == calls.size()) break;
    ASSERT_EQ(calls[i], (ConsoleCall{Kind::kSetColor, kMarqueeColor, 0, {}}));
    ++i;
    for (int frame = 0; frame < 279 && i < calls.size(); ++frame) {
      ASSERT_EQ(calls[i], (ConsoleCall{Kind::kLocate, kMarqueeRow, kMarqueeColumn, {}}));
      ASSERT_EQ(calls[i + 1].kind, Kind::kWriteLine);
      ASSERT_EQ(calls[i + 2].kind, Kind::kPause);
      ASSERT_EQ(calls[i + 3].kind, Kind::kPollKey);
      i += 4;
    }
    ++passes;
  }
  EXPECT_GE(passes, 2);
  // Identical passes: the padded text is rebuilt, never grows.
  for (std::size_t frame = 0; frame < 279; ++frame) ASSERT_EQ(run.frames[frame], run.frames[frame + 279]);
}

TEST(Marquee, EachFrameLastsOneStepPauseOnTheClock) {
  MarqueeRun run;
  run.console.keysTypedBeforePoll[101] = {kEscapeKey};
  const std::int64_t start = run.console.clock.steadyNanoseconds();
  run.run();
  const double seconds = static_cast<double>(run.console.clock.steadyNanoseconds() - start) / 1e9;
  EXPECT_GE(seconds, 100 * 0.09);
  EXPECT_LE(seconds, 100 * 0.11);
}

}  // namespace
