// Writing to a descriptor that takes part of a write at a time, or whose writes a
// signal interrupts: every byte of every frame must still reach the terminal, in
// order.
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "advert/marquee.h"
#include "console/output_sink.h"
#include "console/terminal_display.h"
#include "tests/display_harness.h"
#include "tests/picture.h"

namespace {

using namespace std::chrono_literals;

struct SinkCase {
  const char* name;
  bool nonBlocking;    // the writer's description is non-blocking: short writes and EAGAIN
  bool interruptions;  // signals interrupt the writer while it waits
};

void PrintTo(const SinkCase& c, std::ostream* out) { *out << c.name; }

int failures = 0;
void countFailure(int, int) { ++failures; }
void ignoreSignal(int) {}

class SlowReaders : public testing::TestWithParam<SinkCase> {};

TEST_P(SlowReaders, EveryByteOfEveryFrameArrives) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const int smallest = 1;  // the kernel rounds it up to its minimum
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
  setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
  if (GetParam().nonBlocking) fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = ignoreSignal;  // no SA_RESTART: a write comes back short or with EINTR
  sigaction(SIGUSR1, &action, nullptr);

  // The terminal reads a few bytes at a time, slowly.
  VtermScreen terminal(25, 80);
  std::thread reader([&] {
    char buffer[7];
    ssize_t length = 0;
    while ((length = ::read(ends[1], buffer, sizeof buffer)) > 0) {
      terminal.feed({buffer, static_cast<std::size_t>(length)});
      std::this_thread::sleep_for(20us);
    }
  });
  const pthread_t writer = pthread_self();
  bool done = false;
  std::thread interrupter([&] {
    while (GetParam().interruptions && !__atomic_load_n(&done, __ATOMIC_ACQUIRE)) {
      pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(50us);
    }
  });

  failures = 0;
  FdSink sink(ends[0], countFailure);
  const TerminalProfile profile = profileFor("xterm-256color", nullptr, Charset::kUtf8);
  TerminalDisplay display(sink, profile, 25, 80);
  TextScreen screen;
  paintTitle(screen);
  display.update(screen);
  // Whole screens of cells in changing colours: writes far larger than the socket
  // takes at once, so they go out in pieces.
  for (int screenful = 0; screenful < 4; ++screenful) {
    screen.locate(1, 1);
    for (int cell = 0; cell < kScreenRows * kScreenColumns - 1; ++cell) {
      screen.setColor(static_cast<ColorIndex>(1 + (cell + screenful) % 15));
      screen.write(std::string(1, static_cast<char>('a' + (cell * 7 + screenful) % 26)));
    }
    display.update(screen);
  }
  const std::string padded = paddedMarqueeText();
  screen.setColor(kMarqueeColor);
  for (std::size_t frame = 0; frame + kMarqueeWidth <= padded.size(); ++frame) {
    screen.locate(kMarqueeRow, kMarqueeColumn);
    screen.writeLine(std::string_view(padded).substr(frame, kMarqueeWidth));
    display.update(screen);
  }
  __atomic_store_n(&done, true, __ATOMIC_RELEASE);
  interrupter.join();
  close(ends[0]);
  reader.join();
  close(ends[1]);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(showsModel(terminal, screen, profile));
}

const SinkCase kSinkCases[] = {
    {"NonBlockingAFewBytesAtATime", true, false},
    {"InterruptedBySignals", false, true},
    {"NonBlockingAndInterrupted", true, true},
};

INSTANTIATE_TEST_SUITE_P(OutputSink, SlowReaders, testing::ValuesIn(kSinkCases),
                         [](const testing::TestParamInfo<SinkCase>& test) { return test.param.name; });

}  // namespace
