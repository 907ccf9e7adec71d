// The keyboard heard while the program waits, in a real pseudo-terminal with real
// timing. Each case runs at several moments of a frame, since one run can pass by luck.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "tests/picture.h"
#include "tests/pty_session.h"

namespace {

using namespace std::chrono_literals;

// Waits for the marquee to move, then for `offset` into the next frame.
void reachMomentOfFrame(PtySession& session, std::chrono::milliseconds offset) {
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  while (session.readAvailable()) {
  }
  const std::u32string before = marqueeWindow(session.screen());
  ASSERT_TRUE(session.waitUntil([&](const VtermScreen& screen) { return marqueeWindow(screen) != before; }));
  std::this_thread::sleep_for(offset);
}

void expectEndedWithStatusZero(PtySession& session) {
  const auto status = session.waitForExit(3s);
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(showsCredit(session.screen()));
}

class MomentOfFrame : public testing::TestWithParam<int> {
 protected:
  std::chrono::milliseconds offset() const { return std::chrono::milliseconds(GetParam()); }
};

// Escape, then more typed a little later: Escape ends the marquee and what was typed
// after it stays for the shell, whenever in the frame the Escape came.
struct TypedAfterEscape {
  const char* name;
  std::chrono::milliseconds gap;
  const char* typed;
};

const TypedAfterEscape kTypedAfterEscape[] = {
    {"ACommandSixtyMillisecondsLater", 60ms, "echo typed"},
    {"ASecondEscapeEightyMillisecondsLater", 80ms, "\x1b"},
};

void PrintTo(const TypedAfterEscape& typing, std::ostream* out) { *out << typing.name; }

class EscapeThenTyping : public testing::TestWithParam<std::tuple<TypedAfterEscape, int>> {};

TEST_P(EscapeThenTyping, LeavesWhatFollowsForTheShell) {
  const auto& [typing, offset] = GetParam();
  PtySession session;
  reachMomentOfFrame(session, std::chrono::milliseconds(offset));
  session.send("\x1b");
  std::this_thread::sleep_for(typing.gap);
  session.send(typing.typed);
  expectEndedWithStatusZero(session);
  EXPECT_EQ(session.pendingInput(), typing.typed);
}

INSTANTIATE_TEST_SUITE_P(Keyboard, EscapeThenTyping,
                         testing::Combine(testing::ValuesIn(kTypedAfterEscape), testing::Values(0, 30, 60, 90)),
                         [](const testing::TestParamInfo<std::tuple<TypedAfterEscape, int>>& test) {
                           return std::string(std::get<0>(test.param).name) + "At" +
                                  std::to_string(std::get<1>(test.param)) + "ms";
                         });

TEST_P(MomentOfFrame, RxvtAltKeysChangeNothingAndLeaveNothing) {
  PtySession session;
  reachMomentOfFrame(session, offset());
  // Alt+Up, Alt+F5, Alt+Delete, Ctrl+Alt+Left and Alt+Esc as rxvt-unicode sends them.
  for (const char* key : {"\x1b\x1b[A", "\x1b\x1b[15~", "\x1b\x1b[3~", "\x1b\x1bOd", "\x1b\x1b"}) {
    session.send(key);
    std::this_thread::sleep_for(40ms);
  }
  session.drain(200ms);
  EXPECT_FALSE(session.waitForExit(0ms).has_value()) << "an Alt key ended the marquee";
  EXPECT_TRUE(showsLogo(session.screen()));
  session.send("\x1b");
  expectEndedWithStatusZero(session);
  EXPECT_EQ(session.pendingInput(), "");
}

INSTANTIATE_TEST_SUITE_P(Keyboard, MomentOfFrame, testing::Values(0, 30, 60, 90),
                         [](const testing::TestParamInfo<int>& test) { return "At" + std::to_string(test.param) + "ms"; });

// An arrow whose bytes come 15 ms apart, sent at every moment of a frame, so that
// some arrow's bytes fall on both sides of a poll: each is still one key.
TEST(Keyboard, ArrowsWhoseBytesComeFifteenMillisecondsApartAreOneKeyAtEveryMomentOfTheFrame) {
  PtySession session;
  for (int offset = 0; offset < 110; offset += 10) {
    reachMomentOfFrame(session, std::chrono::milliseconds(offset));
    for (const char* part : {"\x1b", "[", "A"}) {
      session.send(part);
      std::this_thread::sleep_for(15ms);
    }
  }
  session.drain(200ms);
  EXPECT_FALSE(session.waitForExit(0ms).has_value()) << "an arrow was taken for Escape";
  EXPECT_FALSE(showsCredit(session.screen()));
}

// From Escape to the cleared screen: at most a frame and the grace time, loosely,
// at several moments of the frame.
TEST(Keyboard, EscapeClearsTheScreenWithinAFrameAndTheGrace) {
  std::vector<double> latencies;
  for (const int offset : {0, 30, 60, 90}) {
    PtySession session;
    reachMomentOfFrame(session, std::chrono::milliseconds(offset));
    const auto sent = std::chrono::steady_clock::now();
    session.send("\x1b");
    ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return !marqueeMoving(screen); }, 3s));
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
  }
  std::sort(latencies.begin(), latencies.end());
  EXPECT_LT(latencies[latencies.size() / 2], 200.0);
  EXPECT_LT(latencies.back(), 400.0);
}

TEST(Keyboard, AFloodOfKeysHoldsEscapeBackNoMoreThanTheTypeAhead) {
  PtySession session;
  reachMomentOfFrame(session, 0ms);
  session.send(std::string(200, 'a'));
  // One frame later a place is free; the Escape then waits behind at most 15 keys.
  std::this_thread::sleep_for(150ms);
  session.send("\x1b");
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(session.waitUntil(showsCredit, 5s));
  // 16 frames of about 0.11 s; 200 keys a frame apart would take 22 s.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
  expectEndedWithStatusZero(session);
}

}  // namespace
