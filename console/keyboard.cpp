#include "console/keyboard.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

// Bytes read in one go before the program looks at its clock again, so that a flood
// of input cannot hold up a frame.
constexpr int kMaxBytesAtOnce = 64;

timespec durationOf(std::int64_t nanoseconds) {
  nanoseconds = std::max<std::int64_t>(nanoseconds, 0);
  return {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
}

}  // namespace

// Waits at most `timeout` for a byte and reads it with the moment it came. A key
// whose grace ran out is settled before anything more is read.
bool Keyboard::readArrived(std::int64_t timeout) {
  const timespec wait = durationOf(timeout);
  if (!listening_) {
    ppoll(nullptr, 0, &wait, nullptr);
    return false;
  }
  pollfd ready{fd_, POLLIN, 0};
  const int count = ppoll(&ready, 1, &wait, nullptr);
  if (count < 0) {
    if (errno != EINTR) onFailure_(errno);
    return false;
  }
  const std::int64_t now = clock_.steadyNanoseconds();
  typeAhead_.settle(now);
  if (typeAhead_.escapeWaiting()) {
    listening_ = false;
    return false;
  }
  if (count == 0) return false;
  if ((ready.revents & POLLIN) == 0) onFailure_(EIO);  // hung up
  unsigned char byte = 0;
  const ssize_t length = ::read(fd_, &byte, 1);
  if (length == 1) {
    const char read = static_cast<char>(byte);
    for (const char key : filter_ ? filter_->filter({&read, 1}) : std::string_view(&read, 1))
      typeAhead_.arrive(static_cast<unsigned char>(key), now);
    return true;
  }
  if (length < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  onFailure_(length == 0 ? EIO : errno);
  return false;
}

KeyCode Keyboard::poll() {
  for (int bytes = 0; bytes < kMaxBytesAtOnce && readArrived(0); ++bytes) {
  }
  const std::int64_t giveUp = clock_.steadyNanoseconds() + kEscapeGraceNanoseconds + 1;
  while (listening_) {
    const auto deadline = typeAhead_.deadline();
    if (!deadline) break;
    const std::int64_t now = clock_.steadyNanoseconds();
    if (now >= giveUp) break;  // an endless sequence: its keys come at a later poll
    if (beforeWaiting_) beforeWaiting_();
    readArrived(std::min(*deadline, giveUp) - now);
  }
  return typeAhead_.take();
}

void Keyboard::wait(std::int64_t duration) {
  if (const auto deadline = typeAhead_.deadline())
    duration = std::min(duration, *deadline - clock_.steadyNanoseconds());
  if (!readArrived(duration)) return;
  for (int bytes = 1; bytes < kMaxBytesAtOnce && readArrived(0); ++bytes) {
  }
}

void Keyboard::arrive(std::string_view keys) {
  const std::int64_t now = clock_.steadyNanoseconds();
  for (const char key : keys) typeAhead_.arrive(static_cast<unsigned char>(key), now);
}
