#include "console/keys/day_clock.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

// The float next to `value` towards `up` or down, as nextafterf: the clock's own
// arithmetic keeps the program free of the maths library, which it would otherwise
// load for two calls.
float nextFloat(float value, bool up) {
  if (value == 0.0f) return up ? std::numeric_limits<float>::denorm_min() : -std::numeric_limits<float>::denorm_min();
  auto bits = std::bit_cast<std::uint32_t>(value);
  bits = (value > 0.0f) == up ? bits + 1 : bits - 1;
  return std::bit_cast<float>(bits);
}

std::int64_t floorOf(double value) {
  auto whole = static_cast<std::int64_t>(value);
  if (static_cast<double>(whole) > value) --whole;
  return whole;
}

}  // namespace

std::int64_t LocalTimeOfDay::nanosecondsAt(const timespec& now) {
  if (now.tv_sec != knownSecond_) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const int second = std::min(local.tm_sec, 59);  // a leap second reads as :59
    knownLocalSecond_ = (static_cast<std::int64_t>(local.tm_hour) * 60 + local.tm_min) * 60 + second;
    knownSecond_ = now.tv_sec;
  }
  return knownLocalSecond_ * kNanosecondsPerSecond + now.tv_nsec;
}

std::int64_t SystemClock::nanosecondsSinceMidnight() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return timeOfDay_.nanosecondsAt(now);
}

std::int64_t SystemClock::steadyNanoseconds() { return steadyNow(); }

void SystemClock::sleepNanoseconds(std::int64_t duration) {
  if (duration <= 0) return;
  const timespec length = timespecOf(duration);
  nanosleep(&length, nullptr);  // a signal ends it early; the pause reads the clock again
}

float readingOfHundredths(std::int64_t hundredths) {
  // The double quotient is within half a double's step of N/100; of the float
  // nearest to it and its two neighbours, the one nearest to N/100 is the single
  // rounding. x * 100 and its difference from N are exact in double for these values.
  const float candidate = static_cast<float>(static_cast<double>(hundredths) / 100.0);
  const double exact = static_cast<double>(hundredths);
  float best = candidate;
  for (const float other : {nextFloat(candidate, false), nextFloat(candidate, true)})
    if (std::fabs(static_cast<double>(other) * 100.0 - exact) < std::fabs(static_cast<double>(best) * 100.0 - exact))
      best = other;
  return best;
}

float clockReading(Clock& clock) {
  return readingOfHundredths(clock.nanosecondsSinceMidnight() / kNanosecondsPerHundredth);
}

std::int64_t firstHundredthReaching(double target) {
  auto hundredth = floorOf(target * 100.0);
  while (static_cast<double>(readingOfHundredths(hundredth)) < target) ++hundredth;
  while (hundredth > 0 && static_cast<double>(readingOfHundredths(hundredth - 1)) >= target) --hundredth;
  return hundredth;
}

void pauseOn(Clock& clock, float seconds, void (*onWake)()) {
  const float start = clockReading(clock);
  const double target = static_cast<double>(start) + static_cast<double>(seconds);
  const std::int64_t wake = firstHundredthReaching(target) * kNanosecondsPerHundredth;
  const std::int64_t giveUp = clock.steadyNanoseconds() +
                              static_cast<std::int64_t>(static_cast<double>(seconds) * 1e9) + kPauseSlackNanoseconds;
  for (;;) {
    const std::int64_t now = clock.nanosecondsSinceMidnight();
    if (pauseReached(start, seconds, readingOfHundredths(now / kNanosecondsPerHundredth))) return;
    const std::int64_t steady = clock.steadyNanoseconds();
    if (steady >= giveUp) return;  // midnight, or the clock was set back
    std::int64_t sleep = wake - now;
    if (sleep <= 0 || sleep > giveUp - steady) sleep = giveUp - steady;
    clock.sleepNanoseconds(sleep);
    if (onWake) onWake();
  }
}
