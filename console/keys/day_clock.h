// The clock and the pause: the time of day, read as single-precision seconds since
// midnight, and the pause that waits on it.
#pragma once

#include <cstdint>
#include <ctime>

#include "console/steady_clock.h"

constexpr std::int64_t kNanosecondsPerHundredth = 10'000'000;
constexpr std::int64_t kHundredthsPerDay = 24LL * 60 * 60 * 100;
// A pause always ends once a steady clock says its length and this much more passed,
// across midnight and when the clock is set back.
constexpr std::int64_t kPauseSlackNanoseconds = 2 * kNanosecondsPerHundredth;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t nanosecondsSinceMidnight() = 0;  // the local time of day
  virtual std::int64_t steadyNanoseconds() = 0;
  // May return early, when a signal arrives.
  virtual void sleepNanoseconds(std::int64_t duration) = 0;
};

// The local time of day of the system's time. The local second of the day is worked
// out once a second: a frame reads the clock several times, and the time-zone
// conversion costs more than the frame. Any other second than the last, a clock set
// back among them, is worked out again.
class LocalTimeOfDay {
 public:
  std::int64_t nanosecondsAt(const timespec& now);

 private:
  std::int64_t knownSecond_ = -1;  // the system's second it was worked out for
  std::int64_t knownLocalSecond_ = 0;
};

// The system's local time of day and a monotonic clock.
class SystemClock final : public Clock {
 public:
  std::int64_t nanosecondsSinceMidnight() override;
  std::int64_t steadyNanoseconds() override;
  void sleepNanoseconds(std::int64_t duration) override;

 private:
  LocalTimeOfDay timeOfDay_;
};

// N hundredths as seconds, rounded once to the nearest single-precision number.
float readingOfHundredths(std::int64_t hundredths);

// The clock reading now.
float clockReading(Clock& clock);

// Whether a pause begun at `start` is over at `reading`: the reading has reached
// start + seconds, a sum formed exactly, not rounded back to single precision.
constexpr bool pauseReached(float start, float seconds, float reading) {
  return static_cast<double>(reading) >= static_cast<double>(start) + static_cast<double>(seconds);
}

// The first whole hundredth of the day whose reading reaches `target`.
std::int64_t firstHundredthReaching(double target);

// Waits until the clock has advanced by `seconds`, sleeping until the moment the
// reading can first reach its target instead of reading the clock in a loop.
// `onWake` runs after every sleep; it may not draw.
void pauseOn(Clock& clock, float seconds, void (*onWake)() = nullptr);
