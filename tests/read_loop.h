// The loops of the tests' terminal sessions: read what comes, a little at a time,
// until a condition holds or the time is up.
#pragma once

#include <chrono>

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
