/*
 * Both calls go forward in small steps against one absolute deadline, so partial writes and
 * interruptions do not start the time afresh. A write either tries and sleeps on the non-blocking
 * descriptor, or polls before each attempt on the other.
 */
#include "console/terminal/bounded_write.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// How long a write or a drain sleeps before it looks again.
constexpr timespec kDrainStep{0, 5'000'000};
constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

int remainingMilliseconds(std::int64_t deadline) {
  const std::int64_t left = deadline - steadyNow();
  // Rounded up, so that 0.4 ms left gives 1, not a zero timeout that would spin.
  return left <= 0 ? 0 : static_cast<int>(left / kNanosecondsPerMillisecond) + 1;
}

}  // namespace

bool writeBefore(int fd, int nonBlockingFd, const char* bytes, std::size_t length, std::int64_t deadline) {
  while (length > 0) {
    if (nonBlockingFd >= 0) {
      const ssize_t written = ::write(nonBlockingFd, bytes, length);
      if (written > 0) {
        bytes += written;
        length -= static_cast<std::size_t>(written);
        continue;
      }
      if (written == 0 || (errno != EINTR && errno != EAGAIN)) return false;
      // Looked at only after a failed attempt: even a passed deadline allows one try.
      if (steadyNow() >= deadline) return false;
      nanosleep(&kDrainStep, nullptr);
      continue;
    }
    pollfd ready{fd, POLLOUT, 0};
    const int count = poll(&ready, 1, remainingMilliseconds(deadline));
    if (count < 0 && errno == EINTR) continue;
    // Time is up, or the terminal reports only an error or hangup.
    if (count <= 0 || (ready.revents & POLLOUT) == 0) return false;
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

void drainBefore(int fd, std::int64_t deadline) {
  // A descriptor that cannot report its queue is not waited for.
  int queued = 0;
  while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && steadyNow() < deadline) nanosleep(&kDrainStep, nullptr);
}
