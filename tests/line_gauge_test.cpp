// Where the kernel's count of output not yet sent can say anything.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/terminal/line_gauge.h"

namespace {

// A socket counts what its peer has not taken; a pseudo-terminal always says 0, and
// a file or /dev/null has no line at all: only the socket is asked at each frame.
TEST(LineGauge, OnlyALineThatCanCountIsAsked) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_TRUE(lineCountsOutput(ends[0]));
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(lineCountsOutput(slave));
  EXPECT_FALSE(lineCountsOutput(master));
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  EXPECT_FALSE(lineCountsOutput(null));
  EXPECT_FALSE(lineCountsOutput(-1));
  for (const int fd : {ends[0], ends[1], master, slave, null}) close(fd);
}

}  // namespace
