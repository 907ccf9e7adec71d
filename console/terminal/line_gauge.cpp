#include "console/terminal/line_gauge.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

std::size_t queuedOnLine(int fd) {
  int queued = 0;
  // TIOCOUTQ and SIOCOUTQ are the same request on Linux.
  if (fd < 0 || ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

bool lineCountsOutput(int fd) {
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) return false;
  if (S_ISSOCK(status.st_mode)) return true;
#ifdef __linux__
  // Only a serial driver answers TIOCGSERIAL; a pseudo-terminal or a console does not.
  serial_struct serial{};
  return ioctl(fd, TIOCGSERIAL, &serial) == 0;
#else
  return true;  // the kernel's own count, whatever it can tell
#endif
}
