#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "advert/marquee.h"
#include "console/keys/day_clock.h"
#include "tests/fake_clock.h"

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

std::int64_t hundredthsNow(FakeClock& clock) { return clock.nanosecondsSinceMidnight() / kNanosecondsPerHundredth; }

TEST(ClockReading, ComesFromWholeHundredths) {
  EXPECT_EQ(readingOfHundredths(hundredthsOf(0, 0, 0, 0)), 0.0f);
  EXPECT_EQ(readingOfHundredths(hundredthsOf(12, 34, 56, 78)), 45296.78125f);
  EXPECT_EQ(readingOfHundredths(hundredthsOf(0, 1, 40, 0)), 100.0f);
  EXPECT_EQ(readingOfHundredths(hundredthsOf(23, 59, 59, 99)), 86399.99f);
  // From 18:12:16 on, readings are multiples of 1/128 s.
  EXPECT_EQ(std::fmod(static_cast<double>(readingOfHundredths(hundredthsOf(18, 12, 16, 37))), 1.0 / 128), 0.0);
}

TEST(ClockReading, IsTheSingleRoundingOfTheHundredths) {
  // No float lies nearer to N/100 than the reading: checked in long double, which
  // holds N/100's neighbours and their distances exactly enough to compare.
  for (std::int64_t hundredths = 0; hundredths < kHundredthsPerDay; hundredths += 37) {
    const float reading = readingOfHundredths(hundredths);
    const long double exact = static_cast<long double>(hundredths) / 100.0L;
    const long double distance = std::fabs(static_cast<long double>(reading) - exact);
    ASSERT_LE(distance, std::fabs(static_cast<long double>(std::nextafter(reading, INFINITY)) - exact)) << hundredths;
    ASSERT_LE(distance, std::fabs(static_cast<long double>(std::nextafter(reading, -INFINITY)) - exact)) << hundredths;
  }
}

TEST(ClockReading, FollowsTheFakeClock) {
  FakeClock clock(hundredthsOf(12, 34, 56, 78) * kNanosecondsPerHundredth + 9'999'999);
  EXPECT_EQ(clockReading(clock), 45296.78125f);
}

TEST(PauseRule, BegunAt100EndsAt100_11NotAt100_10) {
  const float start = readingOfHundredths(10000);
  EXPECT_FALSE(pauseReached(start, kStepPause, readingOfHundredths(10009)));
  EXPECT_FALSE(pauseReached(start, kStepPause, readingOfHundredths(10010)));
  EXPECT_TRUE(pauseReached(start, kStepPause, readingOfHundredths(10011)));
}

TEST(Pause, BegunAt100EndsWhenTheReadingIs100_11) {
  FakeClock clock(10000 * kNanosecondsPerHundredth);
  pauseOn(clock, kStepPause);
  EXPECT_EQ(hundredthsNow(clock), 10011);
  EXPECT_LE(clock.sleeps, 2) << "it sleeps instead of reading the clock in a loop";
}

TEST(Pause, EndsAfterTenOrElevenHundredthsAcrossTheDay) {
  std::mt19937_64 random(42);
  const auto check = [&](std::int64_t startHundredths) {
    const auto offset = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kNanosecondsPerHundredth));
    FakeClock clock(startHundredths * kNanosecondsPerHundredth + offset);
    pauseOn(clock, kStepPause);
    const std::int64_t advance = hundredthsNow(clock) - startHundredths;
    ASSERT_GE(advance, 10) << "began at " << startHundredths;
    ASSERT_LE(advance, 11) << "began at " << startHundredths;
    // It ends in the first hundredth whose reading reaches the target.
    ASSERT_FALSE(
        pauseReached(readingOfHundredths(startHundredths), kStepPause, readingOfHundredths(hundredthsNow(clock) - 1)));
  };
  for (std::int64_t start = 0; start < kHundredthsPerDay - 12; start += 4999) check(start);
  for (std::int64_t start = 6553000; start < 6555000; ++start) check(start);  // about 65,536 s
  for (std::int64_t start = kHundredthsPerDay - 2000; start < kHundredthsPerDay - 12; ++start) check(start);
}

// Not only the reading: the pause returns at the very moment the first hundredth
// that reaches the target begins, having slept until then and no longer.
TEST(Pause, WakesAtTheMomentTheReadingFirstReachesTheTarget) {
  std::mt19937_64 random(7);
  for (int run = 0; run < 2000; ++run) {
    const std::int64_t start =
        static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kNanosecondsPerDay - kSecond));
    FakeClock clock(start);
    pauseOn(clock, kStepPause);
    const double target =
        static_cast<double>(readingOfHundredths(start / kNanosecondsPerHundredth)) + static_cast<double>(kStepPause);
    ASSERT_EQ(clock.nanosecondsSinceMidnight(), firstHundredthReaching(target) * kNanosecondsPerHundredth)
        << "began at " << start;
    ASSERT_LE(clock.sleeps, 2) << "began at " << start;
  }
}

TEST(Pause, BegunJustBeforeMidnightStillEnds) {
  FakeClock clock(hundredthsOf(23, 59, 59, 95) * kNanosecondsPerHundredth);
  pauseOn(clock, kStepPause);
  EXPECT_LE(clock.steadyNanoseconds(), kSecond / 10 + kPauseSlackNanoseconds + 1);
  EXPECT_GE(clock.steadyNanoseconds(), kSecond / 10);
}

TEST(Pause, EndsWhenTheClockIsSetBack) {
  FakeClock clock(hundredthsOf(10, 0, 0, 0) * kNanosecondsPerHundredth);
  clock.onSleep = [](FakeClock& c) {
    if (c.sleeps == 1) c.setTimeOfDay(hundredthsOf(9, 0, 0, 0) * kNanosecondsPerHundredth);
  };
  pauseOn(clock, kStepPause);
  EXPECT_LE(clock.steadyNanoseconds(), kSecond / 10 + kPauseSlackNanoseconds + 1);
}

// The system's clock as the program reads it, on a real-time clock of the test's own
// that can be set back as an administrator sets the system's: every reading goes
// through the same local time of day.
class SettableSystemClock final : public Clock {
 public:
  explicit SettableSystemClock(std::int64_t realTime) : realTime_(realTime) {}
  std::int64_t nanosecondsSinceMidnight() override {
    return timeOfDay_.nanosecondsAt({static_cast<time_t>(realTime_ / kSecond), static_cast<long>(realTime_ % kSecond)});
  }
  std::int64_t steadyNanoseconds() override { return steady_; }
  void sleepNanoseconds(std::int64_t duration) override {
    if (duration <= 0) return;
    realTime_ += duration;
    steady_ += duration;
  }
  void setBack(std::int64_t by) { realTime_ -= by; }

 private:
  LocalTimeOfDay timeOfDay_;
  std::int64_t realTime_;
  std::int64_t steady_ = 0;
};

// Set back a few seconds between two frames, the clock reads the earlier time at
// once: while the system's time catches up with the second last read, every pause
// still lasts its ten or eleven hundredths, none the longer one that ends it when
// the reading cannot reach its target.
TEST(Pause, LastsItsTenthWhileAClockSetBackCatchesUp) {
  constexpr std::int64_t kSetBack = 3 * kSecond;
  SettableSystemClock clock(1'700'000'000 * kSecond + 123'456'789);
  for (int frame = 0; frame < 5; ++frame) pauseOn(clock, kStepPause);
  clock.setBack(kSetBack);
  for (int frame = 0; frame < 60; ++frame) {  // until well after it caught up
    const std::int64_t start = clock.steadyNanoseconds();
    pauseOn(clock, kStepPause);
    const std::int64_t length = clock.steadyNanoseconds() - start;
    ASSERT_LE(length, 11 * kNanosecondsPerHundredth) << "frame " << frame << " after the clock was set back";
    ASSERT_GE(length, 9 * kNanosecondsPerHundredth) << "frame " << frame << " after the clock was set back";
  }
}

TEST(Pause, OnThePcsClockLastsTwoTicks) {
  constexpr std::int64_t kPcTick = 54'925'494;  // the PC's 18.2 ticks a second
  FakeClock clock(hundredthsOf(10, 0, 0, 0) * kNanosecondsPerHundredth);
  clock.tick = kPcTick;
  clock.advance(kPcTick - clock.nanosecondsSinceMidnight() % kPcTick);  // begin on a tick
  const std::int64_t start = clock.nanosecondsSinceMidnight();
  pauseOn(clock, kStepPause);
  const std::int64_t ticks = (clock.nanosecondsSinceMidnight() - start) / kPcTick;
  EXPECT_GE(ticks, 2);
  EXPECT_LE(ticks, 3);
}

TEST(Pause, RunsTheWakeHookAfterEachSleep) {
  static int wakes = 0;
  wakes = 0;
  FakeClock clock(10000 * kNanosecondsPerHundredth);
  pauseOn(clock, kStepPause, [] { ++wakes; });
  EXPECT_EQ(wakes, clock.sleeps);
}

}  // namespace
