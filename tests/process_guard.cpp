// Linked into every test program: whatever a test started is ended and reaped when
// the test ends, passed or failed; a test that runs out of its time (the seconds in
// NIGHTCISTERNS_TEST_SECONDS) has its processes ended before the program fails, so
// that nothing depends on the runner's own timeout, which kills this program only.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/harness/child_processes.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the watchdog thread shares with the listener; never freed, since the thread
// outlives the listener, which the test framework deletes at exit.
struct Watch {
  int seconds = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::string name;
  Clock::time_point deadline;
  bool running = false;
  long generation = 0;  // which test runs
};

void watch(Watch& shared) {
  std::unique_lock lock(shared.mutex);
  for (;;) {
    shared.changed.wait(lock, [&] { return shared.running; });
    const long generation = shared.generation;
    if (shared.changed.wait_until(lock, shared.deadline,
                                  [&] { return !shared.running || shared.generation != generation; }))
      continue;
    std::fprintf(stderr, "%s ran out of its %d s: its processes are ended and the test fails\n", shared.name.c_str(),
                 shared.seconds);
    endDescendants();
    std::_Exit(1);
  }
}

// Held here, so that it is still reachable (no leak) when the program ends.
Watch* const kWatch = new Watch;

class ProcessGuard : public testing::EmptyTestEventListener {
 public:
  explicit ProcessGuard(int seconds) : watch_(*kWatch) {
    watch_.seconds = seconds;
    if (seconds > 0) std::thread(watch, std::ref(watch_)).detach();
  }

  void OnTestStart(const testing::TestInfo& test) override {
    {
      const std::lock_guard lock(watch_.mutex);
      watch_.name = std::string(test.test_suite_name()) + "." + test.name();
      watch_.deadline = Clock::now() + std::chrono::seconds(watch_.seconds);
      watch_.running = true;
      ++watch_.generation;
    }
    watch_.changed.notify_all();
  }

  void OnTestEnd(const testing::TestInfo& test) override {
    {
      const std::lock_guard lock(watch_.mutex);
      watch_.running = false;
    }
    watch_.changed.notify_all();
    const std::string left = endDescendants();
    if (!left.empty())
      std::fprintf(stderr, "%s.%s left processes running, now ended: %s\n", test.test_suite_name(), test.name(),
                   left.c_str());
  }

 private:
  Watch& watch_;
};

const bool kInstalled = [] {
  guardTestProcess();
  const char* seconds = std::getenv("NIGHTCISTERNS_TEST_SECONDS");
  testing::UnitTest::GetInstance()->listeners().Append(new ProcessGuard(seconds ? std::atoi(seconds) : 0));
  return true;
}();

}  // namespace
