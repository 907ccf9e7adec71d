#include "console/caller/mark_gauge.h"

#include <algorithm>

#include "console/steady_clock.h"
#include "console/terminal/line_gauge.h"

namespace {

// A caller whose answer is this much later than the line can explain (its round
// trip and what is ahead of the mark) has stopped answering (a client whose user is
// at its own prompt, say): the kernel's count alone paces it until it answers again.
constexpr std::int64_t kMarkPatienceNanoseconds = 1'500'000'000;
// The slowest line served, 2400 baud: what is ahead of a mark is reckoned at this
// rate until the line's own has been seen.
constexpr double kSlowestLineBytesPerSecond = 240;
// Only the marks after frames this small time the way to the caller and back: a
// bigger frame's answer also waits for the frame to go through a slow line.
constexpr std::size_t kMostTimedFrame = 2 * kMostBytesAhead;
// A mark is late once its answer has taken this much longer than the quickest.
constexpr std::int64_t kLeastLateness = 20'000'000;
// A frame seen to drain in less than this tells nothing of the line's rate: the
// answers' own jitter is as long.
constexpr std::int64_t kShortestDrain = 20'000'000;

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
  learnRate(mark, at);
  taken_ = mark.sent;
  lastAnswer_ = at;
  ++answers_;
  counting_ = true;
  marks_.pop_front();
}

// The bytes this answer takes drained through the line between the later of their
// arrival there and the previous answer's, and this answer, one round trip on: the
// shorter of the answer's time beyond the quickest round trip and the time since the
// previous answer. The fastest drain seen is the line's rate.
void MarkGauge::learnRate(const Mark& mark, std::int64_t at) {
  if (shortestRoundTrip_ < 0) return;
  std::int64_t drain = at - mark.at - shortestRoundTrip_;
  if (answers_ > 0) drain = std::min(drain, at - lastAnswer_);
  if (drain < kShortestDrain) return;
  const double rate = static_cast<double>(mark.sent - taken_) * kNanosecondsPerSecond / static_cast<double>(drain);
  bytesPerSecond_ = std::max(bytesPerSecond_, rate);
}

// Once the oldest answer is late, what it has not answered is still on the line:
// answers that may still be on their way, as the quickest answer so far took, say
// nothing of it. So a caller far away on a fast line gets every frame, and a slow
// line is never more than about two frames behind.
std::size_t MarkGauge::waiting(std::size_t queued, std::int64_t now) {
  if (marks_.empty() || !counting()) return queued;
  const Mark& front = marks_.front();
  // The line keeps the order: a mark sent behind another is answered only after it,
  // and what is ahead of it drains at the line's rate first.
  const std::int64_t unanswered = now - std::max(front.at, lastAnswer_);
  const double rate = std::max(bytesPerSecond_, kSlowestLineBytesPerSecond);
  const auto draining =
      static_cast<std::int64_t>(static_cast<double>(front.sent - taken_) / rate * kNanosecondsPerSecond);
  if (unanswered > kMarkPatienceNanoseconds + std::max<std::int64_t>(shortestRoundTrip_, 0) + draining) {
    counting_ = false;  // answers again make it count again
    return queued;
  }
  const std::int64_t age = now - front.at;
  const auto unacknowledged = static_cast<std::size_t>(sent_ - taken_);
  const bool late =
      shortestRoundTrip_ < 0 || age > shortestRoundTrip_ + std::max(kLeastLateness, shortestRoundTrip_ / 4);
  if (late) return std::max(queued, unacknowledged);
  // Answers on their way say nothing yet, but a line whose rate is known carries no
  // more than that rate for a round trip: what is beyond it waits in the line.
  const auto carried = static_cast<std::size_t>(bytesPerSecond_ * static_cast<double>(shortestRoundTrip_) /
                                                static_cast<double>(kNanosecondsPerSecond));
  const std::size_t beyond = bytesPerSecond_ > 0 && unacknowledged > carried ? unacknowledged - carried : 0;
  return std::max(queued, beyond);
}
