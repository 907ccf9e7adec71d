// A line between a caller of the test's own and the door, as a real internet line
// shapes it: each direction delayed, the caller's with jitter, the door's paced.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <random>
#include <string>
#include <thread>

// The shape of a line: each direction delayed by half the round trip, the caller's
// direction also by up to `jitter` either way, and the door's direction, after its
// delay, carried a byte at a time at `bytesPerSecond` when it is set, as a modem at
// the caller's end of a far gateway carries it. Bytes keep their order, as on TCP.
struct LineShape {
  std::chrono::milliseconds roundTrip{0};
  std::chrono::milliseconds jitter{0};
  double bytesPerSecond = 0;
};

// A relay between the test's caller and the door, on a loopback port the kernel
// chooses: a thread that carries each direction as the line's shape says. It takes
// one caller.
class Relay {
 public:
  Relay(int doorPort, LineShape shape);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Where the caller connects.
  int port() const { return port_; }
  // The most bytes that waited for the door's direction to carry them (past its
  // delay) since the relay began, or since the last forgetMostWaiting.
  std::size_t mostWaiting() const { return mostWaiting_; }
  void forgetMostWaiting() { mostWaiting_ = 0; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };
  struct Direction {
    int from = -1;
    int to = -1;
    std::chrono::milliseconds jitter{0};
    double bytesPerSecond = 0;
    std::deque<Chunk> queue;
    bool ended = false;            // the sender closed its side
    bool shutDown = false;         // and that went on to the receiver
    Clock::time_point nextByte{};  // when the pace lets the next byte go
  };

  void run();
  // Reads what the sender sent, due after the line's delay.
  void take(Direction& direction, std::minstd_rand& random);
  // Sends on what is due, as far as the pace lets it.
  void deliver(Direction& direction);
  // How many of the bytes past their delay the pace has not let go yet.
  static std::size_t waitingToGo(const Direction& direction, Clock::time_point now);

  int doorPort_;
  LineShape shape_;
  int listener_ = -1;
  int port_ = -1;
  int caller_ = -1;
  int door_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> mostWaiting_{0};
  std::thread thread_;
};
