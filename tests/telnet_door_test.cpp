// Which standard inputs are a caller, and what the kernel says of a line's queue.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "console/caller/telnet_door.h"
#include "console/steady_clock.h"
#include "console/terminal/line_gauge.h"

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
      {"Udp",
       [](int ends[2]) {
         ends[1] = socket(AF_INET, SOCK_DGRAM, 0);
         ends[0] = -1;
         return ends[1] >= 0;
       },
       true, false},
      {"Pipe", [](int ends[2]) { return pipe(ends) == 0; }, false, false},
      {"File",
       [](int ends[2]) {
         ends[0] = -1;
         ends[1] = open("/dev/null", O_RDONLY);
         return ends[1] >= 0;
       },
       true, false},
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

[[noreturn]] void lineFailed(int error) { throw std::runtime_error("the line failed: " + std::to_string(error)); }

struct KeysCase {
  const char* name;
  std::string negotiated;  // what the caller answered the door's offers with
  std::string read;        // then one read of keys
  std::string keys;
};

// A caller that agreed to neither echo nor suppressed go-ahead sends lines: Escape
// then Enter in one read is Escape. A caller in character mode sends what it sends.
TEST(TelnetDoor, LineModeEscapeThenEnterIsEscape) {
  const std::string doEcho = "\xFF\xFD\x01";
  const std::string dontEcho = "\xFF\xFE\x01\xFF\xFE\x03";
  const KeysCase cases[] = {
      {"RawEscLf", "", "\x1b\n", "\x1b"},
      {"RawEscCrLf", "", "\x1b\r\n", "\x1b"},
      {"RawEscCrNul", "", std::string("\x1b\r\0", 3), "\x1b"},
      {"RawEscCr", "", "\x1b\r", "\x1b"},
      {"RawLineBeforeIt", "", "ab\x1b\r\nmore\r\n", "ab\x1b"},
      {"RawEscapeAlone", "", "\x1b", "\x1b"},
      {"RawAltKey", "", "\x1bx\n", "\x1bx\n"},
      {"RefusedEverything", dontEcho, "\x1b\r\n", "\x1b"},
      {"CharacterModeAltEnter", doEcho, "\x1b\r", "\x1b\r"},
  };
  for (const KeysCase& c : cases) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    TelnetDoor door(ends[0], lineFailed);
    door.filter(c.negotiated);
    EXPECT_EQ(std::string(door.filter(c.read)), c.keys) << c.name;
    close(ends[0]);
    close(ends[1]);
  }
}

// A window size is a resize only when it changes the size in force (80 x 25 when
// none was told).
TEST(TelnetDoor, TheSameWindowAgainIsNoResize) {
  const auto naws = [](int columns, int rows) {
    return std::string("\xFF\xFA\x1F\x00", 4) + static_cast<char>(columns) + std::string(1, '\0') +
           static_cast<char>(rows) + "\xFF\xF0";
  };
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  TelnetDoor door(ends[0], lineFailed);
  door.filter("\xFF\xFB\x1F");  // WILL NAWS
  const struct {
    std::string told;
    bool resize;
  } steps[] = {{naws(80, 25), false},
               {naws(80, 25), false},
               {naws(80, 24), true},
               {naws(80, 24) + naws(80, 24), false},
               {naws(100, 40) + naws(80, 24), false},
               {naws(80, 25), true}};
  for (const auto& step : steps) {
    door.filter(step.told);
    EXPECT_EQ(door.takeResize(), step.resize) << "after " << step.told.size() << " bytes told";
  }
  close(ends[0]);
  close(ends[1]);
}

// A caller that refuses to tell its window (WONT NAWS) has settled it as one that told
// it: once its type is told too, the title waits no longer. The answers are there
// before the door asks, so only a wait for a window that never comes holds it up; the
// quickest of three looks, for a loaded machine.
TEST(TelnetDoor, AWindowTheCallerRefusesIsNotWaitedFor) {
  const std::string answers = std::string("\xFF\xFB\x18", 3) + std::string("\xFF\xFA\x18\x00", 4) + "ansi" +
                              std::string("\xFF\xF0\xFF\xFC\x1F", 5);
  constexpr std::chrono::nanoseconds kWellBeforeTheWait(kNegotiationNanoseconds / 2);
  std::chrono::nanoseconds quickest = std::chrono::hours(1);
  for (int look = 0; look < 3 && quickest >= kWellBeforeTheWait; ++look) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ASSERT_EQ(::write(ends[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    TelnetDoor door(ends[0], lineFailed);
    const auto start = std::chrono::steady_clock::now();
    door.negotiate(steadyNow());
    quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
    EXPECT_EQ(door.callerType(), std::optional<std::string>("ansi"));
    close(ends[0]);
    close(ends[1]);
  }
  EXPECT_LT(quickest, kWellBeforeTheWait)
      << "the title waited " << std::chrono::duration_cast<std::chrono::milliseconds>(quickest).count()
      << " ms for a window the caller refused";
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
