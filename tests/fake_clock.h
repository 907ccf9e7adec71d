// A clock that moves only when told to, or when a pause sleeps on it.
#pragma once

#include <functional>

#include "console/keys/day_clock.h"

constexpr std::int64_t kNanosecondsPerDay = kHundredthsPerDay * kNanosecondsPerHundredth;

// The whole hundredths of a time of day: ((h x 60 + m) x 60 + s) x 100 + u.
constexpr std::int64_t hundredthsOf(int hours, int minutes, int seconds, int hundredths) {
  return ((static_cast<std::int64_t>(hours) * 60 + minutes) * 60 + seconds) * 100 + hundredths;
}

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t timeOfDay = 0) : timeOfDay_(timeOfDay) {}

  std::int64_t nanosecondsSinceMidnight() override {
    const std::int64_t time = ((timeOfDay_ % kNanosecondsPerDay) + kNanosecondsPerDay) % kNanosecondsPerDay;
    return tick == 0 ? time : time / tick * tick;
  }
  std::int64_t steadyNanoseconds() override { return steady_; }
  void sleepNanoseconds(std::int64_t duration) override {
    ++sleeps;
    if (duration > 0) advance(duration);
    if (onSleep) onSleep(*this);
  }

  void advance(std::int64_t duration) {
    timeOfDay_ += duration;
    steady_ += duration;
  }
  // The time of day is set, as by an administrator; the steady clock does not move.
  void setTimeOfDay(std::int64_t timeOfDay) { timeOfDay_ = timeOfDay; }

  std::int64_t tick = 0;  // when set, the time of day reads in steps of this length
  int sleeps = 0;
  std::function<void(FakeClock&)> onSleep;

 private:
  std::int64_t timeOfDay_;
  std::int64_t steady_ = 0;
};
