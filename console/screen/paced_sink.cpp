/*
 * Holds output to a baud rate through one moment, freeAt_, when the line will have run dry: each
 * slice sent pushes it later, and both the sleep and the count of waiting bytes come from it.
 */
#include "console/screen/paced_sink.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "console/steady_clock.h"

// At 2400 baud a slice is 12 bytes, 50 ms; at 300 it is 1.5 cut to 1, so its time is recomputed.
// baud_ must be initialised first.
BaudLine::BaudLine(std::int64_t baud)
    : baud_(std::max<std::int64_t>(baud, 1)),
      slice_(static_cast<std::size_t>(
          std::max<std::int64_t>(1, baud_ * kSliceNanoseconds / (kBitsPerByte * kNanosecondsPerSecond)))),
      sliceNanoseconds_(nanosecondsFor(slice_)) {}

std::int64_t BaudLine::nanosecondsFor(std::size_t bytes) const {
  // In floating point: bytes times nanoseconds a bit would pass 64 bits for a slow line.
  return static_cast<std::int64_t>(static_cast<double>(bytes) * static_cast<double>(kBitsPerByte) *
                                   static_cast<double>(kNanosecondsPerSecond) / static_cast<double>(baud_));
}

// An idle line earns no credit: counting starts at `now`, not at the old freeAt_.
void BaudLine::sent(std::size_t bytes, std::int64_t now) { freeAt_ = std::max(freeAt_, now) + nanosecondsFor(bytes); }

std::size_t BaudLine::waiting(std::int64_t now) const {
  if (freeAt_ <= now) return 0;
  const double bytes = static_cast<double>(freeAt_ - now) * static_cast<double>(baud_) /
                       (static_cast<double>(kBitsPerByte) * static_cast<double>(kNanosecondsPerSecond));
  return static_cast<std::size_t>(bytes + 0.5);
}

void PacedSink::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const timespec ready = timespecOf(rate_.readyAt());
    for (;;) {
      if (steadyNow() >= rate_.readyAt()) break;
      // The deadline is absolute, so sleeping again after a signal does not lengthen the wait.
      const int slept = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ready, nullptr);
      if (slept == EINTR && mayResume_ && !mayResume_()) return;
      if (slept != 0 && slept != EINTR) break;
    }
    const std::string_view slice = bytes.substr(0, rate_.slice());
    // Taken before sending, so time blocked in line_ counts as carrying time.
    const std::int64_t at = steadyNow();
    line_.send(slice);
    rate_.sent(slice.size(), at);
    bytes.remove_prefix(slice.size());
  }
}

std::size_t PacedSink::waiting() {
  const std::size_t line = lineGauge_ ? lineGauge_->waiting() : 0;
  // The larger, not the sum: both may count the same bytes.
  return std::max(line, rate_.waiting(steadyNow()));
}
