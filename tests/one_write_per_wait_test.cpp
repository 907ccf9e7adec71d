// One write a wait, seen from outside under strace: at most one write to the
// terminal between two waits, and the whole title in one.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/scratch_folder.h"
#include "tests/strace_probe.h"

namespace {

using namespace std::chrono_literals;

// The program under strace, counting its writes to the terminal between waits.
TEST(OneWritePerWait, SeenFromOutsideTheProgram) {
  if (const auto why = straceUnavailable()) GTEST_SKIP() << *why;
  const ScratchFolder scratch;
  const std::string trace = scratch.file("trace");
  ProgramOptions options;
  options.command =
      underStrace(trace, {"-e", "trace=write,ppoll,clock_nanosleep,nanosleep", "-s", "0"}, {programPath()});
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  session.drain(500ms);
  session.send("\x1b");
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  std::vector<int> writesPerWait{0};
  std::vector<long> firstWrites;
  const std::regex write(R"(^write\(1, .*\)\s+=\s+(\d+))");
  const std::regex wait(R"(^(ppoll\(.*tv_nsec=[1-9]|ppoll\(.*tv_sec=[1-9]|clock_nanosleep|nanosleep))");
  for (const std::string& line : traceLines(trace)) {
    std::smatch match;
    if (std::regex_search(line, match, write)) {
      ++writesPerWait.back();
      if (firstWrites.empty()) firstWrites.push_back(std::stol(match[1]));
    } else if (std::regex_search(line, wait)) {
      writesPerWait.push_back(0);
    }
  }
  if (writesPerWait.size() < 3) GTEST_SKIP() << "strace could not trace here";
  for (std::size_t index = 0; index < writesPerWait.size(); ++index)
    EXPECT_LE(writesPerWait[index], 1) << "writes before wait " << index;
  EXPECT_EQ(writesPerWait.front(), 1) << "the title went out in several writes";
  ASSERT_FALSE(firstWrites.empty());
  EXPECT_GT(firstWrites.front(), 1000) << "the first write is not the whole title";
}

}  // namespace
