// A line capped at a baud rate: ten bits a byte, a slice at a time, never faster
// than the rate however fast the connection underneath, and gauged as the line.
#include <csignal>
#include <string>
#include <sys/time.h>
#include <vector>

#include <gtest/gtest.h>

#include "console/screen/paced_sink.h"
#include "console/steady_clock.h"

namespace {

constexpr std::int64_t kMillisecond = 1'000'000;

TEST(BaudLine, ASliceIsATwentiethOfASecondsBytes) {
  const struct {
    std::int64_t baud;
    std::size_t slice;
  } cases[] = {{2400, 12}, {9600, 48}, {38400, 192}, {300, 1}, {1, 1}, {0, 1}};
  for (const auto& c : cases) EXPECT_EQ(BaudLine(c.baud).slice(), c.slice) << c.baud << " baud";
}

// 2400 baud carries 240 bytes a second: what was sent drains at that rate, an idle
// line keeps no credit for later, and what is sent while it is busy queues behind.
TEST(BaudLine, DrainsAtItsRate) {
  BaudLine line(2400);
  line.sent(240, 0);
  EXPECT_EQ(line.waiting(0), 240u);
  EXPECT_EQ(line.waiting(500 * kMillisecond), 120u);
  EXPECT_EQ(line.waiting(1000 * kMillisecond), 0u);
  EXPECT_EQ(line.readyAt(), 950 * kMillisecond) << "a slice may wait on the line while the next goes";
  line.sent(240, 500 * kMillisecond);
  EXPECT_EQ(line.waiting(500 * kMillisecond), 360u);
  line.sent(24, 10'000 * kMillisecond);
  EXPECT_EQ(line.waiting(10'000 * kMillisecond), 24u) << "an idle line saved up nothing";
}

struct Arrival {
  std::int64_t at;
  std::string bytes;
};

struct RecordingLine final : OutputSink {
  void send(std::string_view bytes) override { arrivals.push_back({steadyNow(), std::string(bytes)}); }
  std::vector<Arrival> arrivals;
};

struct FixedGauge final : LineGauge {
  std::size_t waiting() override { return queued; }
  std::size_t queued = 0;
};

// At 9600 baud (960 bytes a second, slices of 48) half a kilobyte takes its time:
// by any moment no more has gone than the rate allows, two slices aside.
TEST(PacedSink, NeverSendsFasterThanTheRate) {
  RecordingLine line;
  PacedSink paced(line, nullptr, 9600);
  std::string frame;
  for (int byte = 0; byte < 480; ++byte) frame += static_cast<char>('a' + byte % 26);
  const std::int64_t start = steadyNow();
  paced.send(frame);
  std::string carried;
  for (const Arrival& arrival : line.arrivals) {
    EXPECT_LE(arrival.bytes.size(), 48u);
    carried += arrival.bytes;
    const double allowed = 960.0 * static_cast<double>(arrival.at - start) / 1e9 + 2 * 48;
    EXPECT_LE(static_cast<double>(carried.size()), allowed + 1)
        << "at " << (arrival.at - start) / kMillisecond << " ms";
  }
  EXPECT_EQ(carried, frame);
  EXPECT_GE(steadyNow() - start, 390 * kMillisecond) << "ten slices, the first two at once";
  EXPECT_LE(paced.waiting(), 2 * 48u);
}

TEST(PacedSink, IsGaugedAsFarBehindAsTheLineOrTheRate) {
  RecordingLine line;
  FixedGauge kernel;
  PacedSink paced(line, &kernel, 2400);
  paced.send(std::string(12, 'x'));
  EXPECT_GE(paced.waiting(), 6u) << "the rate's own count";
  kernel.queued = 500;
  EXPECT_EQ(paced.waiting(), 500u) << "the line's";
}

void ignoreSignal(int) {}

// A signal during the wait (a resize, a continue) asks for a repaint: the rest of a
// drawing that will be drawn again is dropped rather than sent at the line's pace.
TEST(PacedSink, DropsTheRestWhenARepaintIsComing) {
  struct sigaction alarm {};
  alarm.sa_handler = ignoreSignal;  // no SA_RESTART: the sleep ends
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &alarm, &previous), 0);
  const itimerval every20ms{{0, 20'000}, {0, 20'000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every20ms, nullptr), 0);
  RecordingLine line;
  PacedSink paced(line, nullptr, 9600, [] { return false; });
  const std::int64_t start = steadyNow();
  paced.send(std::string(4800, 'x'));  // five seconds at the rate
  const std::int64_t took = steadyNow() - start;
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_LT(took, 2000 * kMillisecond);
  std::size_t sent = 0;
  for (const Arrival& arrival : line.arrivals) sent += arrival.bytes.size();
  EXPECT_LT(sent, 4800u);
}

}  // namespace
