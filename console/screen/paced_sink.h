// Output capped at a line's baud rate, as a drop file gives it: what the program
// sends never leaves faster than a modem of that rate would carry it, however fast
// the connection really is, and the frames wait while the line is busy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/screen/output_sink.h"
#include "console/terminal/line_gauge.h"

// Ten bits a byte on the line: a start bit, eight data bits and a stop bit.
constexpr std::int64_t kBitsPerByte = 10;
// A slice of output is what the line carries in this time: the most that goes out
// at once, and the most that waits on the line while the next one is sent.
constexpr std::int64_t kSliceNanoseconds = 50'000'000;

// A line of `baud` bits a second, as bytes go onto it. Pure: the moments are
// nanoseconds of a steady clock.
class BaudLine {
 public:
  explicit BaudLine(std::int64_t baud);
  // The most bytes given to the line at once: a slice's worth, one at least.
  std::size_t slice() const { return slice_; }
  // When more may go: once no more than a slice's time waits on the line.
  std::int64_t readyAt() const { return freeAt_ - sliceNanoseconds_; }
  // `bytes` went onto the line at `now`: behind what waits, or at once on an idle line.
  void sent(std::size_t bytes, std::int64_t now);
  // The bytes sent that the line has not yet carried by `now`.
  std::size_t waiting(std::int64_t now) const;

 private:
  std::int64_t nanosecondsFor(std::size_t bytes) const;

  std::int64_t baud_;
  std::size_t slice_;
  std::int64_t sliceNanoseconds_;
  std::int64_t freeAt_ = 0;  // when the line will have carried everything sent
};

// Sends through `line` one slice at a time, sleeping on the steady clock until the
// line at `baud` could take it; gauged as the line's own gauge (none: the kernel
// cannot tell) and the rate say, whichever is further behind. After a signal cuts a
// sleep short, what is left is dropped when `mayResume` says so: a repaint follows.
class PacedSink final : public OutputSink, public LineGauge {
 public:
  PacedSink(OutputSink& line, LineGauge* lineGauge, std::int64_t baud, MayResume mayResume = nullptr)
      : line_(line), lineGauge_(lineGauge), rate_(baud), mayResume_(mayResume) {}
  void send(std::string_view bytes) override;
  std::size_t waiting() override;

 private:
  OutputSink& line_;
  LineGauge* lineGauge_;
  BaudLine rate_;
  MayResume mayResume_;
};
