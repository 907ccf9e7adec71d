#include "console/output_sink.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // Another program left the description non-blocking: wait as a blocking write would.
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void FdSink::send(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!writeAll(fd_, bytes)) onFailure_(fd_, errno);
}
