#include "console/keys/keyboard.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "console/terminal/signals.h"

namespace {

// The looks made in one go before the program sees to its clock again, so that a
// flood of input cannot hold up a frame.
constexpr int kMaxBlocksAtOnce = 16;

}  // namespace

// Waits at most `timeout` for bytes and reads what has come, all of it arriving
// together. A key whose grace ran out is settled only when nothing waits: bytes
// found waiting came while the program was not listening (it was drawing, or
// stopped), so they count as in time for the key in progress.
bool Keyboard::readArrived(std::int64_t timeout) {
  lookedQuiet_ = false;
  const timespec wait = timespecOf(timeout);
  if (!listening_) {
    waitHeedingSignals(nullptr, 0, &wait);
    return false;
  }
  pollfd ready{fd_, POLLIN, 0};
  std::int64_t lookedAt = clock_.steadyNanoseconds();
  int count = waitHeedingSignals(&ready, 1, &wait);
  if (count < 0) {
    if (errno != EINTR) failWith(onFailure_, errno);
    timeout = 0;
    lookedAt = clock_.steadyNanoseconds();
    count = ::poll(&ready, 1, 0);  // a signal ended the wait: one look at what is there
    if (count < 0) return false;
  }
  const std::int64_t now = clock_.steadyNanoseconds();
  if (count == 0) {
    // Judged by the moment the look ended, not by when the program went on: it may
    // have been stopped in between.
    typeAhead_.settle(std::min(now, lookedAt + std::max<std::int64_t>(timeout, 0)));
    if (typeAhead_.escapeWaiting()) listening_ = false;
    lookedQuiet_ = true;
    return false;
  }
  if ((ready.revents & POLLIN) == 0) failWith(onFailure_, EIO);  // hung up
  const ssize_t length = ::read(fd_, block_.get(), kReadBlockBytes);
  if (length > 0) {
    std::string_view read(reinterpret_cast<const char*>(block_.get()), static_cast<std::size_t>(length));
    if (filter_) read = filter_->filter(read);
    arriveWaiting(read, now);
    return true;
  }
  if (length < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  failWith(onFailure_, length == 0 ? EIO : errno);
  return false;
}

KeyCode Keyboard::poll() {
  for (int blocks = 0; blocks < kMaxBlocksAtOnce && readArrived(0); ++blocks) {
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

KeyCode Keyboard::pollAfterLook() {
  // A key still in progress is finished as any poll finishes it.
  if (!lookedQuiet_ || typeAhead_.deadline()) return poll();
  lookedQuiet_ = false;
  return typeAhead_.take();
}

void Keyboard::wait(std::int64_t duration) {
  if (const auto deadline = typeAhead_.deadline())
    duration = std::min(duration, *deadline - clock_.steadyNanoseconds());
  if (!readArrived(duration)) return;
  for (int blocks = 1; blocks < kMaxBlocksAtOnce && readArrived(0); ++blocks) {
  }
}

void Keyboard::arrive(std::string_view keys) { arriveWaiting(keys, clock_.steadyNanoseconds()); }

void Keyboard::arriveWaiting(std::string_view bytes, std::int64_t at) {
  typeAhead_.arriveWaiting(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at);
}
