// How far behind a telnet caller's line is, told by its answers to timing marks.
// Each frame goes out with a mark after it, and the caller answers a mark once it has
// taken everything before it; what is sent and not yet answered is still on the line,
// however slow or far the way to the caller, where the kernel's count sees only the
// first hop. The gauge learns the line from the answers: the quickest round trip of a
// small frame, and the rate at which frames queued behind one another drain. Pure:
// bytes and moments come in as numbers, in nanoseconds of a steady clock, and the
// bytes still on the line come out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class MarkGauge {
 public:
  // `bytes` went out at `at`, ending in a timing mark when `marked`.
  void sent(std::size_t bytes, bool marked, std::int64_t at);
  // The caller answered the oldest mark still waiting, at `at`.
  void answered(std::int64_t at);
  // What the caller has not taken by `now`, given `queued`, the kernel's count. Marks
  // count once the caller has answered one: a client that ignores them is gauged by
  // the kernel alone. One whose answer is overdue, past the round trip and the time
  // the line takes for what is ahead of it, is gauged by the kernel again until it
  // answers another.
  std::size_t waiting(std::size_t queued, std::int64_t now);
  // Whether the answers count at present.
  bool counting() const { return answers_ > 0 && counting_; }
  // The rate the line was seen to carry, in bytes a second; 0 until it was seen.
  double bytesPerSecond() const { return bytesPerSecond_; }

 private:
  // A mark unanswered: the bytes sent up to it, when it went, and the size of the
  // frame before it.
  struct Mark {
    std::uint64_t sent;
    std::int64_t at;
    std::size_t frame;
  };
  void learnRate(const Mark& mark, std::int64_t at);

  std::deque<Mark> marks_;
  std::uint64_t sent_ = 0;
  std::uint64_t taken_ = 0;              // sent up to the last mark answered
  std::int64_t shortestRoundTrip_ = -1;  // of a small frame's mark; -1: none answered yet
  std::int64_t lastAnswer_ = 0;
  std::uint64_t answers_ = 0;
  double bytesPerSecond_ = 0;
  bool counting_ = true;
};
