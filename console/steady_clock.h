// The one steady clock of the program: every deadline counts on it, in the main flow
// and in the signal handlers alike.
#pragma once

#include <cstdint>
#include <ctime>

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// Nanoseconds on the monotonic clock. Async-signal-safe.
std::int64_t steadyNow();
// A duration in nanoseconds (none below 0) as the system's calls take it.
timespec timespecOf(std::int64_t nanoseconds);
