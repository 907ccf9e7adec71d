// The loops of the tests' terminal sessions: read what comes, a little at a time,
// until a condition holds or the time is up.
#pragma once

#include <chrono>
#include <cstddef>
#include <poll.h>
#include <string>
#include <unistd.h>

// Calls `readSome(wait)` until `done()` holds; false when `limit` passed first.
template <typename Done, typename ReadSome>
bool readUntil(Done done, ReadSome readSome, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    readSome(std::chrono::milliseconds(10));
  }
  return true;
}

// Reads what comes for `period`.
template <typename ReadSome>
void readFor(ReadSome readSome, std::chrono::milliseconds period) {
  const auto deadline = std::chrono::steady_clock::now() + period;
  while (std::chrono::steady_clock::now() < deadline) readSome(std::chrono::milliseconds(5));
}

// One look at `fd` for at most `wait`: the bytes read into `buffer`, 0 when none came.
inline std::size_t readOnce(int fd, std::chrono::milliseconds wait, char* buffer, std::size_t size) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return 0;
  const ssize_t length = ::read(fd, buffer, size);
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

// What `fd` holds now, read without waiting.
inline std::string readWaiting(int fd) {
  std::string bytes;
  char buffer[512];
  for (std::size_t length = 0; (length = readOnce(fd, std::chrono::milliseconds(0), buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, length);
  return bytes;
}
