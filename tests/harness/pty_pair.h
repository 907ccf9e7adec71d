// A pseudo-terminal pair of the test's own: the terminal's side (the master) that the
// test reads and types at, and the program's side (the slave).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <termios.h>

#include "tests/harness/vterm_screen.h"

// Opened at a window size (none given: the kernel's), neither end inherited by what
// the test starts, both closed when it goes.
class PtyPair {
 public:
  explicit PtyPair(int rows = 0, int columns = 0);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // False when no pseudo-terminal was to be had.
  bool opened() const { return master_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  // The terminal goes away: the program's side hangs up.
  void closeMaster();

  // One look at the master for at most `wait`: what came is added to `into`; how many
  // bytes, 0 when none came.
  std::size_t read(std::chrono::milliseconds wait, std::string& into);
  // The same, what came also shown on `screen`; the part that came.
  std::string_view readInto(std::chrono::milliseconds wait, std::string& output, VtermScreen& screen);
  // What waits on the master, read until nothing more comes within `quiet`.
  std::string readWaiting(std::chrono::milliseconds quiet);
  // Keys typed at the terminal; throws when they cannot all be written.
  void type(std::string_view keys);
  // The terminal's settings, as the program's side has them.
  termios mode() const;
  // Stops and starts the terminal's output, as a stalled connection or a suspended
  // terminal emulator does.
  void stall(bool stalled);

 private:
  int master_ = -1;
  int slave_ = -1;
};
