#include "console/line_gauge.h"

#include <sys/ioctl.h>

std::size_t queuedOnLine(int fd) {
  int queued = 0;
  // TIOCOUTQ and SIOCOUTQ are the same request on Linux.
  if (fd < 0 || ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}
