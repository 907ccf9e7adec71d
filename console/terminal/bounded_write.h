// Writing to a terminal that may read nothing: every call here ends by a deadline
// on the one steady clock, and all of it is async-signal-safe, for the handlers
// that give the terminal back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/steady_clock.h"

// Writes what the terminal takes before the deadline, blocking or not; true if it
// took it all. Through a non-blocking description (`nonBlockingFd`, or -1) each
// attempt goes out as far as the driver has room, which a serial line's POLLOUT,
// given only while little is queued, would not say; without one, it waits for POLLOUT.
bool writeBefore(int fd, int nonBlockingFd, const char* bytes, std::size_t length, std::int64_t deadline);

// Lets what was written reach the terminal, as TCSADRAIN would, but no longer than
// the deadline.
void drainBefore(int fd, std::int64_t deadline);
