// The keyboard heard while the program waits, in a real pseudo-terminal with real
// timing. Each case runs at several moments of a frame, since one run can pass by luck.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "console/keys/key_decoder.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/program_checks.h"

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

// The Escape ended it: the credit, and the program's clean end.
void expectEndedByEscape(PtySession& session) {
  expectEndedCleanly(session);
  EXPECT_TRUE(showsCredit(session.screen()));
}

class MomentOfFrame : public testing::TestWithParam<int> {
 protected:
  std::chrono::milliseconds offset() const { return std::chrono::milliseconds(GetParam()); }
};

// Escape, then more typed a little later: Escape ends the marquee and what was typed
// after it stays for the shell, whenever in the frame the Escape came. The typing
// comes once the Escape has been taken (the marquee stopped), since a program that
// could not listen meanwhile, as on a loaded machine, rightly takes what waits with
// the Escape as one key (keyboard_grace_test).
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
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return !marqueeMoving(screen); }))
      << "Escape did not end the marquee";
  session.send(typing.typed);
  expectEndedByEscape(session);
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
  expectEndedByEscape(session);
  EXPECT_EQ(session.pendingInput(), "");
}

INSTANTIATE_TEST_SUITE_P(Keyboard, MomentOfFrame, testing::Values(0, 30, 60, 90),
                         [](const testing::TestParamInfo<int>& test) {
                           return "At" + std::to_string(test.param) + "ms";
                         });

// An arrow whose bytes come 15 ms apart, sent at every moment of a frame, so that
// some arrow's bytes fall on both sides of a poll: each is still one key. Bytes that
// came further apart than the grace (the test was held up) are rightly two keys:
// then the case could not be set up.
TEST(Keyboard, ArrowsWhoseBytesComeFifteenMillisecondsApartAreOneKeyAtEveryMomentOfTheFrame) {
  constexpr auto kApart = 15ms;
  constexpr auto kWithinTheGrace = std::chrono::milliseconds(kEscapeGraceMilliseconds) - 3ms;
  PtySession session;
  std::chrono::steady_clock::duration longest{};
  for (int offset = 0; offset < 110; offset += 10) {
    reachMomentOfFrame(session, std::chrono::milliseconds(offset));
    auto last = std::chrono::steady_clock::now();
    for (const char* part : {"\x1b", "[", "A"}) {
      const auto now = std::chrono::steady_clock::now();
      if (*part != '\x1b') longest = std::max(longest, now - last);
      session.send(part);
      last = now;
      std::this_thread::sleep_for(kApart);
    }
    if (longest > kWithinTheGrace) break;
  }
  if (longest > kWithinTheGrace)
    GTEST_SKIP() << "bytes meant 15 ms apart went out "
                 << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms apart";
  session.drain(200ms);
  EXPECT_FALSE(session.waitForExit(0ms).has_value()) << "an arrow was taken for Escape";
  EXPECT_FALSE(showsCredit(session.screen()));
}

// From Escape to the cleared screen: at most a frame and the grace time, loosely
// (for a loaded machine: the benchmark measures it), at several moments of the frame.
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
  EXPECT_LT(latencies[latencies.size() / 2], 1000.0);
  EXPECT_LT(latencies.back(), 3000.0);
}

TEST(Keyboard, AFloodOfKeysHoldsEscapeBackNoMoreThanTheTypeAhead) {
  PtySession session;
  reachMomentOfFrame(session, 0ms);
  session.send(std::string(200, 'a'));
  // One frame later a place is free; the Escape then waits behind at most 15 keys.
  std::this_thread::sleep_for(150ms);
  session.send("\x1b");
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(session.waitUntil(showsCredit, 20s));
  // 16 frames of about 0.11 s; 200 keys a frame apart would take 22 s.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
  expectEndedByEscape(session);
}

// The CPU time a process has used so far, from /proc/<pid>/stat.
std::chrono::milliseconds cpuTimeOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int index = 3; index < 14; ++index) fields >> field;  // up to utime, field 14
  long user = 0;
  long system = 0;
  fields >> user >> system;
  return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

// A paste of 10 MB, as fast as the terminal takes it: read in blocks, it costs
// a small part of what a byte at a time cost, and the marquee keeps its pace.
TEST(Keyboard, AFloodOfPastedTextCostsLittleAndHoldsUpNoFrame) {
  constexpr std::size_t kPasteBytes = 10 << 20;
  PtySession session;
  reachMomentOfFrame(session, 0ms);
  std::vector<std::chrono::steady_clock::time_point> frames;
  std::u32string shown = marqueeWindow(session.screen());
  session.onOutput = [&](std::string_view, std::chrono::steady_clock::time_point when) {
    const std::u32string window = marqueeWindow(session.screen());
    if (window != shown) frames.push_back(when);
    shown = window;
  };
  const std::chrono::milliseconds cpuBefore = cpuTimeOf(session.pid());
  std::atomic<bool> pasted = false;
  std::thread paster([&] {
    const std::string chunk(64 << 10, 'a');
    for (std::size_t sent = 0; sent < kPasteBytes;) {
      pollfd ready{session.masterFd(), POLLOUT, 0};
      poll(&ready, 1, 100);
      const ssize_t length = ::write(session.masterFd(), chunk.data(), std::min(chunk.size(), kPasteBytes - sent));
      if (length > 0) sent += static_cast<std::size_t>(length);
    }
    pasted = true;
  });
  const auto start = std::chrono::steady_clock::now();
  while (!pasted && std::chrono::steady_clock::now() - start < 20s) session.drain(20ms);
  const auto pasteTime = std::chrono::steady_clock::now() - start;
  session.drain(500ms);
  paster.join();
  ASSERT_TRUE(pasted) << "the paste did not go through in 20 s";
  const std::chrono::milliseconds cpu = cpuTimeOf(session.pid()) - cpuBefore;
  RecordProperty("paste_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(pasteTime).count()));
  RecordProperty("cpu_ms", static_cast<int>(cpu.count()));
  EXPECT_LT(cpu, 3s) << "10 MB pasted took this much of the processor";
  ASSERT_GE(frames.size(), 3u);
  std::vector<double> gaps;
  for (std::size_t index = 1; index < frames.size(); ++index)
    gaps.push_back(std::chrono::duration<double, std::milli>(frames[index] - frames[index - 1]).count());
  std::sort(gaps.begin(), gaps.end());
  EXPECT_LE(gaps[gaps.size() / 2], 200.0) << "the marquee lost its pace";
  EXPECT_LT(gaps.back(), 2000.0) << "a frame was held up";
  EXPECT_FALSE(session.waitForExit(0ms).has_value());
}

}  // namespace
