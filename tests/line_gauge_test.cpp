// Where the kernel's count of output not yet sent can say anything.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/terminal/line_gauge.h"
#include "tests/harness/pty_pair.h"

namespace {

// A socket counts what its peer has not taken; a pseudo-terminal always says 0, and
// a file or /dev/null has no line at all: only the socket is asked at each frame.
TEST(LineGauge, OnlyALineThatCanCountIsAsked) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_TRUE(lineCountsOutput(ends[0]));
  const PtyPair pty;
  ASSERT_TRUE(pty.opened());
  EXPECT_FALSE(lineCountsOutput(pty.slave()));
  EXPECT_FALSE(lineCountsOutput(pty.master()));
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  EXPECT_FALSE(lineCountsOutput(null));
  EXPECT_FALSE(lineCountsOutput(-1));
  for (const int fd : {ends[0], ends[1], null}) close(fd);
}

}  // namespace
