// The timing-mark gauge: a script of frames sent and marks answered, in milliseconds
// from the call, and what the gauge says is still on the line afterwards.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/caller/mark_gauge.h"

namespace {

constexpr std::int64_t kMillisecond = 1'000'000;
constexpr std::size_t kMark = 3;  // IAC DO TIMING-MARK
constexpr std::size_t kTitle = 2600;
constexpr std::size_t kFrame = 60;

struct Step {
  enum Kind { kSent, kAnswered } kind;
  double at;  // milliseconds
  std::size_t bytes = 0;
  bool marked = true;
};

Step sent(double at, std::size_t bytes, bool marked = true) { return {Step::kSent, at, bytes, marked}; }
Step answered(double at) { return {Step::kAnswered, at}; }

// The call's first mark, the title and then a frame a tenth of a second, each marked,
// with every mark answered `roundTrip` later, plus `jitter` on every other one, and
// 2400 baud's time for what is ahead of it when `bytesPerSecond` is set.
std::vector<Step> marquee(double roundTrip, double until, double jitter = 0, double bytesPerSecond = 0) {
  std::vector<Step> steps;
  std::vector<std::pair<double, std::size_t>> frames = {{0, kMark}, {1, kTitle}};
  for (double at = 100; at < until; at += 100) frames.push_back({at, kFrame});
  double lineFree = 0;
  std::vector<double> answers;
  for (std::size_t frame = 0; frame < frames.size(); ++frame) {
    const auto [at, bytes] = frames[frame];
    steps.push_back(sent(at, bytes));
    lineFree = std::max(lineFree, at) + (bytesPerSecond > 0 ? 1000.0 * static_cast<double>(bytes) / bytesPerSecond : 0);
    const double answer = lineFree + roundTrip + (frame % 2 == 1 ? jitter : -jitter);
    answers.push_back(std::max(answer, answers.empty() ? 0 : answers.back()));  // the line keeps the order
  }
  for (const double answer : answers) steps.push_back(answered(answer));
  return steps;
}

struct GaugeCase {
  const char* name;
  std::vector<Step> steps;  // in any order: played by their moments
  double now;
  std::size_t queued;  // the kernel's count
  std::size_t waiting;
  bool counting;
};

std::size_t waitingAfter(const GaugeCase& c, MarkGauge& gauge) {
  std::vector<Step> steps;
  for (const Step& step : c.steps)
    if (step.at <= c.now) steps.push_back(step);
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
  for (const Step& step : steps) {
    const auto at = static_cast<std::int64_t>(step.at * kMillisecond);
    if (step.kind == Step::kSent)
      gauge.sent(step.bytes, step.marked, at);
    else
      gauge.answered(at);
  }
  return gauge.waiting(c.queued, static_cast<std::int64_t>(c.now * kMillisecond));
}

const GaugeCase kCases[] = {
    {"NearCallerTakesEverything", marquee(1, 2000), 1950, 0, 0, true},
    {"NearCallerTheKernelStillCounts", marquee(1, 2000), 1950, 40, 40, true},
    {"NearCallerWhoseAnswerIsLate", {sent(0, kMark), answered(1), sent(10, kFrame)}, 200, 0, kFrame, true},
    // Answers on their way from far away are not a line that lags.
    {"FarCallerGetsEveryFrame", marquee(800, 3000), 2950, 0, 0, true},
    {"FarCallerWithJitter", marquee(800, 3000, 60), 2950, 0, 0, true},
    {"FarCallerWhoseAnswersStop",
     {sent(0, kMark), answered(800), sent(900, kFrame), sent(1000, kFrame)},
     2000,
     0,
     2 * kFrame,
     true},
    // At 2400 baud the title takes eleven seconds: all of it waits meanwhile.
    {"SlowLineDuringTheTitle", marquee(20, 1000, 0, 240), 1000, 0, kTitle + 9 * kFrame, true},
    // Caught up, the line's rate is known (the title's 2600 bytes in 10.9 s): of a frame
    // just sent, what the line cannot have carried in the 30 ms round trip still
    // waits, less than two frames.
    {"SlowLineAfterItCaughtUp",
     {sent(0, kMark), answered(30), sent(1, kTitle), answered(10900), sent(10950, kFrame)},
     11000,
     0,
     kFrame - 7,
     true},
    // A mark sent behind the title waits for it: its patience starts with the title's answer.
    {"MarkBehindTheTitle",
     {sent(0, kMark), answered(130), sent(1, kTitle), sent(100, 21), answered(10800)},
     10900,
     0,
     21,
     true},
    // A client that never answers one is gauged by the kernel alone, from the start.
    {"NeverAnswers", {sent(0, kMark), sent(1, kTitle), sent(100, kFrame), sent(200, kFrame)}, 30000, 12, 12, false},
    {"NeverAnswersJustAfterTheTitle", {sent(0, kMark), sent(1, kTitle), sent(100, kFrame)}, 150, 0, 0, false},
    // One that answered and then stops is gauged by the kernel again a second and a
    // half after its answer was due (its round trip, and its frame's time on the
    // slowest line), and by its answers again once they come.
    {"StopsAnswering", {sent(0, kMark), answered(10), sent(20, kFrame)}, 12000, 5, 5, false},
    {"StopsAnsweringStillPatient", {sent(0, kMark), answered(10), sent(20, kFrame)}, 1700, 5, kFrame, true},
    {"StopsAnsweringGivenUp", {sent(0, kMark), answered(10), sent(20, kFrame)}, 1850, 5, 5, false},
    {"FarCallerStopsAnsweringStillPatient",
     {sent(0, kMark), answered(2400), sent(2500, kFrame)},
     6100,
     5,
     kFrame,
     true},
    {"FarCallerStopsAnsweringGivenUp", {sent(0, kMark), answered(2400), sent(2500, kFrame)}, 6700, 5, 5, false},
    {"AnswersAgain",
     {sent(0, kMark), answered(10), sent(20, kFrame), sent(3000, kFrame), answered(3100), sent(3150, kFrame)},
     3400,
     0,
     2 * kFrame,
     true},
    // The title's answer on a slow line is as late as the line is slow, and no later.
    {"SlowLineTitleIsWaitedFor", marquee(600, 1, 0, 240), 11000, 0, kTitle, true},
    {"FramesWithoutMarks", {sent(0, kMark), answered(10), sent(20, kFrame, false)}, 500, 0, 0, true},
};

TEST(MarkGauge, TellsWhatIsStillOnTheLine) {
  for (const GaugeCase& c : kCases) {
    MarkGauge gauge;
    EXPECT_EQ(waitingAfter(c, gauge), c.waiting) << c.name;
    EXPECT_EQ(gauge.counting(), c.counting) << c.name;
  }
}

// The rate the line carries, seen from frames queued behind one another: a slow line
// is learnt whatever its round trip; a fast one, whose frames never queue, is not.
TEST(MarkGauge, LearnsTheRateOfALineWhoseFramesQueue) {
  const struct {
    const char* name;
    double roundTrip;
    double bytesPerSecond;
  } cases[] = {{"Near2400", 20, 240}, {"Far2400", 600, 240}, {"Far4800", 600, 480}, {"Far9600", 1200, 960}};
  for (const auto& c : cases) {
    MarkGauge gauge;
    GaugeCase script{c.name, marquee(c.roundTrip, 3000, 0, c.bytesPerSecond), 60000, 0, 0, true};
    waitingAfter(script, gauge);
    EXPECT_NEAR(gauge.bytesPerSecond(), c.bytesPerSecond, c.bytesPerSecond * 0.05) << c.name;
  }
  MarkGauge fast;
  waitingAfter({"Fast", marquee(600, 3000), 60000, 0, 0, true}, fast);
  EXPECT_EQ(fast.bytesPerSecond(), 0) << "a fast line's frames never queue";
}

}  // namespace
