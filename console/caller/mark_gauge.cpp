#include "console/caller/mark_gauge.h"

#include <algorithm>

#include "console/terminal/line_gauge.h"

namespace {

// A caller that leaves a timing mark unanswered this long, besides the time the
// bytes before it take on the slowest line served (2400 baud), does not answer them:
// the kernel's count of the line alone is taken.
constexpr std::int64_t kMarkPatienceNanoseconds = 10'000'000'000;
constexpr std::int64_t kSlowestLineNanosecondsPerByte = 1'000'000'000 / 240;
// Only the marks after frames this small time the way to the caller and back: a
// bigger frame's answer also waits for the frame to go through a slow line.
constexpr std::size_t kMostTimedFrame = 2 * kMostBytesAhead;
// A mark is late once its answer has taken this much longer than the quickest.
constexpr std::int64_t kLeastLateness = 20'000'000;

}  // namespace

void MarkGauge::sent(std::size_t bytes, bool marked, std::int64_t at) {
  sent_ += bytes;
  if (marked) marks_.push_back({sent_, at, bytes});
}

void MarkGauge::answered(std::int64_t at) {
  if (marks_.empty()) return;
  const Mark& mark = marks_.front();
  const std::int64_t roundTrip = at - mark.at;
  if (mark.frame <= kMostTimedFrame && (shortestRoundTrip_ < 0 || roundTrip < shortestRoundTrip_))
    shortestRoundTrip_ = roundTrip;
  taken_ = mark.sent;
  lastAnswer_ = at;
  ++answers_;
  marks_.pop_front();
}

// Once the oldest answer is late, what it has not answered is still on the line:
// answers that may still be on their way, as the quickest answer so far took, say
// nothing of it. So a caller far away on a fast line gets every frame, and a slow
// line is never more than about two frames behind.
std::size_t MarkGauge::waiting(std::size_t queued, std::int64_t now) {
  if (marks_.empty() || answers_ == 0) return queued;
  const std::int64_t age = now - marks_.front().at;
  // The line keeps the order: a mark sent behind another is answered only after it.
  const std::int64_t unanswered = now - std::max(marks_.front().at, lastAnswer_);
  const auto ahead = static_cast<std::int64_t>(marks_.front().sent - taken_);
  if (unanswered > kMarkPatienceNanoseconds + ahead * kSlowestLineNanosecondsPerByte) {
    marking_ = false;  // a client that stopped answering them, against the protocol
    marks_.clear();
    return queued;
  }
  const bool late =
      shortestRoundTrip_ < 0 || age > shortestRoundTrip_ + std::max(kLeastLateness, shortestRoundTrip_ / 4);
  return late ? std::max(queued, static_cast<std::size_t>(sent_ - taken_)) : queued;
}
