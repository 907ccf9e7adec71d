// Writing to a descriptor that takes part of a write at a time, or whose writes a
// signal interrupts: every byte of every frame must still reach the terminal, in
// order.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "advert/marquee.h"
#include "console/description/terminal_description.h"
#include "console/screen/output_sink.h"
#include "console/screen/terminal_display.h"
#include "tests/display_harness.h"
#include "tests/harness/picture.h"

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
  const TerminalProfile profile = describe("xterm-256color", nullptr, Charset::kUtf8);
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

// Through the sink's seam for write: what a driver does that a pipe or a socket
// cannot be made to do.
int lastError = 0;
int calls = 0;
std::string written;
// A failure handler does not return: the program ends. Here it throws instead, so
// that the test goes on to look at what happened.
struct OutputFailed {};
void recordFailure(int, int error) {
  ++failures;
  lastError = error;
  throw OutputFailed{};
}

// A write that takes nothing is a failure, never a reason to try again at once,
// forever.
TEST(OutputSink, AWriteThatTakesNothingIsAFailure) {
  failures = 0;
  lastError = 0;
  calls = 0;
  const WriteCall takesNothing = [](int, const void*, std::size_t) -> ssize_t {
    if (++calls > 1000) {  // a sink that tries again would be here for good
      errno = EBADF;
      return -1;
    }
    return 0;
  };
  FdSink sink(STDOUT_FILENO, recordFailure, nullptr, takesNothing);
  EXPECT_THROW(sink.send("a frame"), OutputFailed);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(lastError, EIO);
}

// A write cut short goes on only while the sink may resume; what is left is dropped
// (something will draw it all again), and that is no failure.
TEST(OutputSink, WhatIsLeftOfAShortWriteIsDroppedWhenItMayNotResume) {
  for (const bool resumes : {true, false}) {
    failures = 0;
    written.clear();
    const WriteCall halves = [](int, const void* bytes, std::size_t length) -> ssize_t {
      const std::size_t half = (length + 1) / 2;
      written.append(static_cast<const char*>(bytes), half);
      return static_cast<ssize_t>(half);
    };
    FdSink sink(
        STDOUT_FILENO, recordFailure, resumes ? [] { return true; } : [] { return false; }, halves);
    sink.send("twelve bytes");
    EXPECT_EQ(written, resumes ? "twelve bytes" : "twelve") << (resumes ? "resuming" : "not resuming");
    EXPECT_EQ(failures, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(OutputSink, SlowReaders, testing::ValuesIn(kSinkCases),
                         [](const testing::TestParamInfo<SinkCase>& test) { return test.param.name; });

}  // namespace
