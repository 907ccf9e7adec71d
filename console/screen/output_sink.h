// Where bytes for a terminal or a redirected output go.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

#include "console/failure.h"

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void send(std::string_view bytes) = 0;
};

// Asked after a write that a signal interrupted or cut short: whether the rest may
// still go out. No: it is dropped, as something will draw everything again.
using MayResume = bool (*)();
// What writes: ::write, or a stand-in for a test.
using WriteCall = ssize_t (*)(int fd, const void* bytes, std::size_t length);

// Writes the whole of `bytes` to `fd`, retrying on EINTR and after partial writes,
// and waiting for the descriptor when it is non-blocking and full; after each
// interruption or partial write only if `mayResume` (none: always) says so.
// Returns false with errno set when the write fails; a write that takes nothing is
// a failure (EIO), never a reason to try again.
bool writeAll(int fd, std::string_view bytes, MayResume mayResume = nullptr, WriteCall call = ::write);

// A file descriptor as a sink. A failed write goes to `onFailure`, which does not
// return: output that cannot be written ends the program.
class FdSink final : public OutputSink {
 public:
  FdSink(int fd, OutputFailureHandler onFailure, MayResume mayResume = nullptr, WriteCall call = ::write)
      : fd_(fd), onFailure_(onFailure), mayResume_(mayResume), call_(call) {}
  void send(std::string_view bytes) override;

 private:
  int fd_;
  OutputFailureHandler onFailure_;
  MayResume mayResume_;
  WriteCall call_;
};
