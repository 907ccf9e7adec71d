// Callers on slow and far lines: a 2400-baud line, a satellite's round trip, and
// real internet lines through a relay of the test's own.
#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "advert/marquee.h"
#include "tests/door_harness.h"
#include "tests/harness/picture.h"
#include "tests/relay.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A caller on a 2400-baud line, 240 bytes a second: the program keeps no more than a
// frame or two ahead of it, and Escape shows the credit within about a second,
// whenever it is pressed.
class SlowLine : public ::testing::TestWithParam<int> {};

TEST_P(SlowLine, EscapeShowsTheCreditSoonAndLittleWaits) {
  constexpr double kBytesPerSecond = 240;
  SocketDoor door;
  Caller caller;
  ASSERT_TRUE(caller.callAsAnsi(door.port()));
  int titleWaiting = 0;
  ASSERT_TRUE(caller.readSlowly(showsWholePicture, kBytesPerSecond, 15s, titleWaiting)) << "no picture";
  int mostWaiting = 0;
  caller.readSlowly([](const VtermScreen&) { return false; }, kBytesPerSecond, std::chrono::milliseconds(GetParam()),
                    mostWaiting);
  EXPECT_TRUE(marqueeMoving(caller.screen()));
  caller.send("\x1b");
  const auto pressed = SteadyClock::now();
  // The clear before the credit is one whole-screen write, as the title is: on a
  // terminal without bce it holds every black cell, and may wait for the line.
  int creditWaiting = 0;
  ASSERT_TRUE(caller.readSlowly(showsCredit, kBytesPerSecond, 10s, creditWaiting)) << "no credit";
  const auto latency = SteadyClock::now() - pressed;
  RecordProperty("escape_to_credit_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
  RecordProperty("most_bytes_waiting", mostWaiting);
  RecordProperty("credit_bytes_waiting", creditWaiting);
  EXPECT_LT(latency, 3s) << "the credit came " << std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()
                         << " ms after Escape";
  EXPECT_LE(mostWaiting, 300) << "bytes waited for the line while the marquee ran";
}

INSTANTIATE_TEST_SUITE_P(EscapeAfter, SlowLine, ::testing::Values(1000, 1550),
                         [](const auto& test) { return std::to_string(test.param) + "ms"; });

// The marquee's frames a caller saw for a while: how many, how many skipped some
// steps, and the longest time without one.
struct MarqueeFrames {
  int frames = 0;
  int jumps = 0;
  SteadyClock::duration longestGap{};
};

MarqueeFrames watchMarquee(Caller& caller, std::chrono::milliseconds length) {
  MarqueeFrames seen;
  std::u32string window = marqueeWindow(caller.screen());
  auto last = SteadyClock::now();
  caller.readUntil(
      [&](const VtermScreen& screen) {
        const std::u32string now = marqueeWindow(screen);
        const auto at = SteadyClock::now();
        seen.longestGap = std::max(seen.longestGap, at - last);
        if (now != window) {
          ++seen.frames;
          if (window.compare(1, kMarqueeWidth - 1, now, 0, kMarqueeWidth - 1) != 0) ++seen.jumps;
          window = now;
          last = at;
        }
        return false;
      },
      length);
  return seen;
}

// A fast line to a caller far away (a satellite's half second there and back): answers
// on their way are not a line that lags, and every frame goes out.
TEST(FarCaller, GetsEveryFrame) {
  SocketDoor door;
  Caller caller;
  caller.delayAnswers(500ms);
  ASSERT_TRUE(caller.callAsAnsi(door.port()));
  ASSERT_TRUE(caller.readUntil(showsWholePicture));
  caller.readFor(1500ms);  // the quickest answer is known by now
  const MarqueeFrames seen = watchMarquee(caller, 2s);
  EXPECT_GE(seen.frames, 16) << "frames in two seconds";
  EXPECT_LE(seen.jumps, 1) << "frames skipped";
  caller.send("\x1b");
  EXPECT_TRUE(caller.readUntil(showsCredit, kPromptly));
}

// ---- callers on a real internet line, through a relay of the test's own ----

enum class LineClient {
  kTellsXterm,        // agrees when asked, tells XTERM-256COLOR from a UTF-8 terminal
  kTellsTheSameSize,  // tells ansi, then its window forty times over
  kIgnoresMarks,      // tells ansi, answers no timing mark
  kStopsAnswering,    // tells ansi, answers the first kMarksBeforeTheStop marks and no more
  kAnswersMarks,      // tells ansi
  kLineModeEscLf,     // speaks no telnet, sends lines: Escape then Enter as ESC LF
  kLineModeEscCrLf,   // the same, Enter as CR LF
};

constexpr int kMarksBeforeTheStop = 5;

struct FarLineCase {
  const char* name;
  LineShape line;
  LineClient client;
};

void PrintTo(const FarLineCase& c, std::ostream* out) { *out << c.name; }

class FarLine : public ::testing::TestWithParam<FarLineCase> {};

// A caller across a real internet line: its type comes late, its window is told again
// and again, it speaks no telnet, or it ignores marks, or its answers jitter.
TEST_P(FarLine, TheCallerGetsThePictureInItsFamilyAndEscapeEndsIt) {
  const FarLineCase& c = GetParam();
  SocketDoor door;
  Relay relay(door.port(), c.line);
  Caller caller;
  ASSERT_TRUE(caller.connect(relay.port()));
  const auto limit = 5s + 4 * c.line.roundTrip;
  const bool lineMode = c.client == LineClient::kLineModeEscLf || c.client == LineClient::kLineModeEscCrLf;
  if (lineMode) {
    caller.readAsCodePage437();
    ASSERT_TRUE(caller.readUntil(showsWholePicture, limit)) << "no picture";
    // Its own terminal echoes Escape and Enter at the cursor, below the marquee.
    caller.echoLocally("^[\r\n");
    caller.send(c.client == LineClient::kLineModeEscLf ? "\x1b\n" : "\x1b\r\n");
    EXPECT_TRUE(caller.readUntil(showsCredit, 3s + c.line.roundTrip)) << "Escape then Enter did not end it";
    EXPECT_TRUE(caller.waitForClose(3s));
    EXPECT_TRUE(onlyTheCredit(caller.screen())) << "what its terminal echoed stayed behind the credit";
    return;
  }
  caller.speakTelnet();
  if (c.client == LineClient::kIgnoresMarks) caller.ignoreMarks();
  if (c.client == LineClient::kStopsAnswering) caller.answerOnly(kMarksBeforeTheStop);
  if (c.client != LineClient::kTellsXterm) caller.readAsCodePage437();
  answerAsAClientDoes(caller, c.client == LineClient::kTellsXterm ? "XTERM-256COLOR" : "ansi", limit);
  if (c.client == LineClient::kTellsXterm)
    ASSERT_TRUE(caller.readReceivedUntil(
        [](const std::string& received) { return drawnWholeSinceItsClear(shownPart(received)); }, limit))
        << "no picture in its family";
  else
    ASSERT_TRUE(caller.readUntil(showsWholePicture, limit)) << "no picture";
  switch (c.client) {
    case LineClient::kTellsXterm: {
      // Drawn once in its family; only a client that said nothing until the title
      // could wait no more (farther than about two seconds there and back) gets a
      // title in the default first.
      caller.readFor(2 * c.line.roundTrip + 500ms);
      const std::string shown = shownPart(caller.received());
      EXPECT_EQ(logosIn(shown, "\xC2\xB2"), 1) << "titles in UTF-8";
      EXPECT_EQ(logosIn(shown, "\xFD"), c.line.roundTrip <= 2s ? 0 : 1) << "titles in code page 437";
      break;
    }
    case LineClient::kTellsTheSameSize: {
      const std::size_t before = caller.received().size();
      caller.readFor(2s);
      const std::size_t marquee = caller.received().size() - before;
      const std::size_t told = caller.received().size();
      for (int time = 0; time < 40; ++time) {
        caller.send(std::string("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 9));
        caller.readFor(50ms);
      }
      const std::size_t whileTold = caller.received().size() - told;
      // The marquee's frames grow as its text comes in: a loose bound, and no frame
      // the size of a repaint.
      EXPECT_LE(whileTold, 3 * marquee + 500)
          << "bytes while the same size was told forty times, against " << marquee << " of marquee alone";
      std::size_t biggestFrame = 0;
      const std::string sent = caller.received().substr(told);
      for (std::size_t from = 0, mark = sent.find(kTimingMark); mark != std::string::npos;
           from = mark + kTimingMark.size(), mark = sent.find(kTimingMark, from))
        biggestFrame = std::max(biggestFrame, mark - from);
      EXPECT_LT(biggestFrame, 4u * kMarqueeWidth) << "a frame the size of a repaint";
      break;
    }
    case LineClient::kIgnoresMarks: {
      const MarqueeFrames seen = watchMarquee(caller, 3s);
      EXPECT_LT(seen.longestGap, 1s) << "the marquee stood still for "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(seen.longestGap).count()
                                     << " ms";
      EXPECT_GE(seen.frames, 10);
      break;
    }
    case LineClient::kStopsAnswering: {
      // Paced by the kernel's count again about two seconds after an answer was due.
      const MarqueeFrames seen = watchMarquee(caller, 5s);
      EXPECT_LT(seen.longestGap, 2500ms)
          << "the marquee stood still for "
          << std::chrono::duration_cast<std::chrono::milliseconds>(seen.longestGap).count() << " ms";
      break;
    }
    case LineClient::kAnswersMarks: {
      caller.readFor(1500ms);  // the quickest answer is known by now
      const MarqueeFrames seen = watchMarquee(caller, 2s);
      EXPECT_GE(seen.frames, 16) << "frames in two seconds";
      break;
    }
    default: break;
  }
  ASSERT_NO_FATAL_FAILURE(expectEscapeEndsTheCall(caller, 3s + c.line.roundTrip));
  EXPECT_TRUE(onlyTheCredit(caller.screen())) << "the title left cells behind the credit";
}

INSTANTIATE_TEST_SUITE_P(Lines, FarLine,
                         ::testing::Values(FarLineCase{"Xterm0ms", {0ms}, LineClient::kTellsXterm},
                                           FarLineCase{"Xterm300ms", {300ms}, LineClient::kTellsXterm},
                                           FarLineCase{"Xterm1200ms", {1200ms}, LineClient::kTellsXterm},
                                           FarLineCase{"Xterm2000ms", {2000ms}, LineClient::kTellsXterm},
                                           FarLineCase{"Xterm3000ms", {3000ms}, LineClient::kTellsXterm},
                                           FarLineCase{"SameSizeFortyTimes", {100ms}, LineClient::kTellsTheSameSize},
                                           FarLineCase{"LineModeEscLf", {100ms}, LineClient::kLineModeEscLf},
                                           FarLineCase{"LineModeEscCrLf", {100ms}, LineClient::kLineModeEscCrLf},
                                           FarLineCase{"IgnoresMarks", {200ms}, LineClient::kIgnoresMarks},
                                           FarLineCase{"StopsAnswering", {0ms}, LineClient::kStopsAnswering},
                                           FarLineCase{
                                               "Answers800msWithJitter", {800ms, 60ms}, LineClient::kAnswersMarks}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- callers on a line slow and far at once ----

// A modem's line behind a gateway far away, or near, or a fast line far away: the
// door's direction delayed, then carried at the modem's rate.
struct SlowFarCase {
  const char* name;
  LineShape line;
};

void PrintTo(const SlowFarCase& c, std::ostream* out) { *out << c.name; }

class SlowFarLine : public ::testing::TestWithParam<SlowFarCase> {};

// No more than a few frames waiting (64 bytes each, the longest a frame takes)
// while the marquee runs.
constexpr std::size_t kFewFramesBytes = 5 * 64;

// The marquee moves, no more than a few frames wait for the line, and Escape shows
// the credit within the round trip and a second more.
TEST_P(SlowFarLine, TheMarqueeMovesFewFramesWaitAndEscapeIsPrompt) {
  const SlowFarCase& c = GetParam();
  SocketDoor door;
  Relay relay(door.port(), c.line);
  Caller caller;
  ASSERT_TRUE(caller.connect(relay.port()));
  caller.speakTelnet();
  caller.readAsCodePage437();
  // The title without bce holds every black cell: 11 s at 240 bytes a second.
  const auto limit = 20s + 4 * c.line.roundTrip;
  answerAsAClientDoes(caller, "ansi", limit);
  ASSERT_TRUE(caller.readUntil(showsWholePicture, limit)) << "no picture";
  caller.readFor(2s);  // the line is learnt by now
  relay.forgetMostWaiting();
  const MarqueeFrames seen = watchMarquee(caller, 3s);
  const std::size_t mostWaiting = relay.mostWaiting();
  caller.send("\x1b");
  const auto pressed = SteadyClock::now();
  ASSERT_TRUE(caller.readUntil(showsCredit, 10s + 2 * c.line.roundTrip)) << "no credit";
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - pressed);
  RecordProperty("escape_to_credit_ms", static_cast<int>(latency.count()));
  RecordProperty("most_bytes_waiting", static_cast<int>(mostWaiting));
  EXPECT_GE(seen.frames, 3) << "the marquee stood still";
  EXPECT_LE(mostWaiting, kFewFramesBytes) << "bytes waited for the line while the marquee ran";
  EXPECT_LT(latency, c.line.roundTrip + 1s) << "the credit came " << latency.count() << " ms after Escape";
  // The rest of the credit's clear still comes at the line's pace before the door
  // hangs up.
  EXPECT_TRUE(caller.waitForClose(15s + 2 * c.line.roundTrip)) << "the door did not hang up";
}

INSTANTIATE_TEST_SUITE_P(Lines, SlowFarLine,
                         ::testing::Values(SlowFarCase{"Far300msAt240", {600ms, 0ms, 240}},
                                           SlowFarCase{"Far300msAt480", {600ms, 0ms, 480}},
                                           SlowFarCase{"Far600msAt960", {1200ms, 0ms, 960}},
                                           SlowFarCase{"NearAt240", {0ms, 0ms, 240}},
                                           SlowFarCase{"Far600msFullSpeed", {1200ms}}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
