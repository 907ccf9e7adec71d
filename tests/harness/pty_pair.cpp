/*
 * Keeps both ends of a pseudo-terminal in one object, with read as the base of the other reading
 * methods. While the pair holds the slave, a program's exit does not hang up the master, and
 * settings and flow can still be reached through it.
 */
#include "tests/harness/pty_pair.h"

#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <unistd.h>

#include "tests/harness/read_loop.h"

namespace {

constexpr std::size_t kReadBytes = 4096;  // what one look takes at the most

}  // namespace

PtyPair::PtyPair(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // Only rows decides whether a size is passed; columns alone have no effect.
  if (openpty(&master_, &slave_, nullptr, nullptr, rows > 0 ? &size : nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  // Not for any other program the test starts meanwhile: a terminal held open
  // elsewhere would never hang up.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtyPair::closeMaster() {
  if (master_ >= 0) close(master_);
  // Keeps the destructor from closing a number that may by then belong to another file, and makes
  // later reads return 0.
  master_ = -1;
}

std::size_t PtyPair::read(std::chrono::milliseconds wait, std::string& into) {
  if (master_ < 0) return 0;
  char buffer[kReadBytes];
  const std::size_t length = readOnce(master_, wait, buffer, sizeof buffer);
  into.append(buffer, length);
  return length;
}

std::string_view PtyPair::readInto(std::chrono::milliseconds wait, std::string& output, VtermScreen& screen) {
  // An offset, since appending may move the string. The returned view points into output and lasts
  // only until that changes.
  const std::size_t before = output.size();
  if (read(wait, output) == 0) return {};
  const std::string_view piece = std::string_view(output).substr(before);
  screen.feed(piece);
  return piece;
}

std::string PtyPair::readWaiting(std::chrono::milliseconds quiet) {
  std::string bytes;
  // The wait starts anew after each piece, so quiet limits a pause, not the total time.
  while (read(quiet, bytes) > 0) {
  }
  return bytes;
}

void PtyPair::type(std::string_view keys) {
  if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    throw std::runtime_error("write to the terminal failed");
}

termios PtyPair::mode() const {
  termios mode{};
  tcgetattr(slave_, &mode);
  return mode;
}

// While output is suspended, a blocking write on the slave waits until TCOON.
void PtyPair::stall(bool stalled) { tcflow(slave_, stalled ? TCOOFF : TCOON); }
