/*
 * Pushes bytes to a descriptor until all are taken, the write fails or mayResume calls it off; the
 * sink passes a failure's errno to its handler, while a dropped rest counts as success.
 */
#include "console/screen/output_sink.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

bool writeAll(int fd, std::string_view bytes, MayResume mayResume, WriteCall call) {
  while (!bytes.empty()) {
    const ssize_t written = call(fd, bytes.data(), bytes.size());
    if (written == 0) {
      errno = EIO;
      return false;
    }
    if (written < 0) {
      if (errno == EINTR) {
        if (mayResume && !mayResume()) return true;
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // Another program left the description non-blocking: wait as a blocking write would.
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      // Asked after each wait, whether a signal or a ready descriptor ended it.
      if (mayResume && !mayResume()) return true;
      continue;
    }
    // Of 100 bytes with 60 taken, the last 40 go round again.
    bytes.remove_prefix(static_cast<std::size_t>(written));
    if (!bytes.empty() && mayResume && !mayResume()) return true;
  }
  return true;
}

void FdSink::send(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!writeAll(fd_, bytes, mayResume_, call_)) failWith(onFailure_, fd_, errno);
}
