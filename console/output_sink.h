// Where bytes for a terminal or a redirected output go.
#pragma once

#include <string_view>

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void send(std::string_view bytes) = 0;
};

// Writes the whole of `bytes` to `fd`, retrying on EINTR and after partial writes,
// and waiting for the descriptor when it is non-blocking and full.
// Returns false with errno set when the write fails.
bool writeAll(int fd, std::string_view bytes);

// A file descriptor as a sink. A failed write goes to `onFailure`, which does not
// return: output that cannot be written ends the program.
class FdSink final : public OutputSink {
 public:
  using FailureHandler = void (*)(int fd, int error);
  FdSink(int fd, FailureHandler onFailure) : fd_(fd), onFailure_(onFailure) {}
  void send(std::string_view bytes) override;

 private:
  int fd_;
  FailureHandler onFailure_;
};
