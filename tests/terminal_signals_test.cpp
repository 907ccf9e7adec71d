// The wait that heeds signals, in process: a resize asked for just before a wait, or
// once it has looked, ends it at once.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "console/terminal/signals.h"
#include "console/terminal/terminal_ownership.h"

namespace {

// A resize that comes before a wait begins, as during the drawing just before it,
// ends that wait at once instead of going unseen until something else wakes it:
// with the wake pipe beside what the wait watches, and with the signals blocked
// instead, for a wait that watches more than the pipe is added to.
TEST(Terminal, AResizeAskedForBeforeAWaitEndsItAtOnce) {
  installSignalHandlers();
  int quiet[2];
  ASSERT_EQ(pipe(quiet), 0);  // never written: none of its looks end a wait
  for (const nfds_t count : {nfds_t{0}, nfds_t{1}, nfds_t{8}}) {
    SCOPED_TRACE(testing::Message() << count << " descriptors watched");
    std::vector<pollfd> watched(count, pollfd{quiet[0], POLLIN, 0});
    while (takeRepaintRequest()) {
    }
    const timespec longWait{10, 0};  // a wait that ran its course would be plain even on a loaded machine
    raise(SIGWINCH);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitHeedingSignals(watched.data(), count, &longWait), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the resize went unseen";
    EXPECT_TRUE(takeRepaintRequest());
    const timespec moment{0, 20'000'000};
    EXPECT_EQ(waitHeedingSignals(watched.data(), count, &moment), 0)
        << "with nothing asked for, the wait runs its course";
  }
  close(quiet[0]);
  close(quiet[1]);
}

// One asked for once the wait has looked, by a handler that does not interrupt it
// (here it runs on another thread), ends the wait all the same.
TEST(Terminal, AResizeAskedForOnceAWaitHasLookedEndsItAtOnce) {
  installSignalHandlers();
  while (takeRepaintRequest()) {
  }
  std::thread resizer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(pthread_self(), SIGWINCH);
  });
  const timespec longWait{10, 0};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waitHeedingSignals(nullptr, 0, &longWait), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the resize went unseen";
  resizer.join();
  EXPECT_TRUE(takeRepaintRequest());
}

// Signals 32 and 33 are the C library's own (thread cancellation, set*id across
// threads): no handler may be set for them, so they end the program as SIGKILL does,
// with nothing given back. The day a library lets a program handle them, this says so.
TEST(Terminal, TheCLibraryKeepsSignals32And33ForItself) {
  for (const int signal : {32, 33}) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    errno = 0;
    EXPECT_EQ(sigaction(signal, &action, nullptr), -1)
        << "signal " << signal << " may be handled here: give the terminal back on it as on any ending signal";
    EXPECT_EQ(errno, EINVAL) << std::strerror(errno);
  }
  EXPECT_EQ(SIGRTMIN, 34) << "the real-time signals begin elsewhere: doc/terminals.md names 32 and 33";
}

}  // namespace
