// Which standard inputs are a caller, and what the kernel says of a line's queue.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "console/line_gauge.h"
#include "console/telnet_door.h"

namespace {

// Both ends of a connection over loopback of this family, or -1 where it has none.
bool connectedPair(int family, int ends[2]) {
  const int listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  }
  const auto* any = reinterpret_cast<sockaddr*>(&address);
  bool ok = bind(listener, any, length) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ends[0] = ok ? socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && connect(ends[0], any, length) == 0;
  ends[1] = ok ? accept(listener, nullptr, nullptr) : -1;
  close(listener);
  return ok && ends[1] >= 0;
}

struct InputCase {
  const char* name;
  std::function<bool(int ends[2])> make;
  bool sameOnBoth;  // ends[1] is both input and output; else ends[0] input, ends[1] output
  bool caller;
};

// A TCP connection, or one stream socket that is both input and output (socat's
// socket pair); a pipe, or two sockets of a pair as some shells' pipes are, is not.
TEST(CallerOnASocket, ATcpConnectionOrOneSocketBothWaysIsACaller) {
  const auto tcp4 = [](int ends[2]) { return connectedPair(AF_INET, ends); };
  const auto unixPair = [](int ends[2]) { return socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0; };
  const auto datagramPair = [](int ends[2]) { return socketpair(AF_UNIX, SOCK_DGRAM, 0, ends) == 0; };
  const InputCase cases[] = {
      {"TcpOverIpv4", tcp4, true, true},
      {"TcpOverIpv6", [](int ends[2]) { return connectedPair(AF_INET6, ends); }, true, true},
      {"TcpInputOutputElsewhere", tcp4, false, true},
      {"UnixSocketPairEndBothWays", unixPair, true, true},
      {"UnixSocketPairsTwoEnds", unixPair, false, false},
      {"DatagramPairEndBothWays", datagramPair, true, false},
      {"Udp", [](int ends[2]) { ends[1] = socket(AF_INET, SOCK_DGRAM, 0); ends[0] = -1; return ends[1] >= 0; }, true, false},
      {"Pipe", [](int ends[2]) { return pipe(ends) == 0; }, false, false},
      {"File", [](int ends[2]) { ends[0] = -1; ends[1] = open("/dev/null", O_RDONLY); return ends[1] >= 0; }, true, false},
  };
  for (const InputCase& c : cases) {
    int ends[2] = {-1, -1};
    if (!c.make(ends)) {
      if (std::string(c.name) == "TcpOverIpv6") continue;  // a machine without IPv6
      ADD_FAILURE() << c.name << ": could not be made";
      continue;
    }
    const int in = c.sameOnBoth ? ends[1] : ends[0];
    EXPECT_EQ(isCallerConnection(in, ends[1]), c.caller) << c.name;
    for (const int end : ends)
      if (end >= 0) close(end);
  }
}

// What a socket holds that its peer has not read counts as waiting on the line.
TEST(LineGauge, CountsWhatASocketHasNotDelivered) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_EQ(queuedOnLine(ends[0]), 0u);
  const std::string frame(100, 'x');
  ASSERT_EQ(write(ends[0], frame.data(), frame.size()), 100);
  EXPECT_GE(queuedOnLine(ends[0]), 100u);
  char taken[100];
  ASSERT_EQ(read(ends[1], taken, sizeof taken), 100);
  EXPECT_EQ(queuedOnLine(ends[0]), 0u);
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(queuedOnLine(-1), 0u);
}

}  // namespace
