// How far the program's output is ahead of what the line has taken. On a slow line
// (a modem's 2400 baud, a caller far away) frames are held back while the line is
// busy, so that what it carries is always the picture of now, not of seconds ago.
#pragma once

#include <cstddef>

// Output is held back while more than this waits for the line: about two frames.
constexpr std::size_t kMostBytesAhead = 128;

class LineGauge {
 public:
  virtual ~LineGauge() = default;
  // Bytes written that the line has not yet taken; 0 when it cannot tell.
  virtual std::size_t waiting() = 0;
};

// The bytes written to `fd` that its line has not yet sent, as the kernel counts
// them: TIOCOUTQ on a terminal, SIOCOUTQ on a socket. A Linux pseudo-terminal always
// says 0: the program cannot see what the program on its other side has not read.
std::size_t queuedOnLine(int fd);
// Whether the count can ever be other than 0: a socket or a serial line. Asked once,
// so that a pseudo-terminal is not asked at every frame.
bool lineCountsOutput(int fd);

class FdGauge final : public LineGauge {
 public:
  explicit FdGauge(int fd) : fd_(fd) {}
  std::size_t waiting() override { return queuedOnLine(fd_); }

 private:
  int fd_;
};
