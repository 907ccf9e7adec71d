/*
 * Splits the door's output into text to show and telnet commands, and opens the loopback sockets a
 * test caller needs. The parser takes one byte at a time through a state machine whose state
 * outlives the call, so a command split between two reads is still recognised. The socket helpers
 * hand over an open descriptor, which the caller must close, or -1.
 */
#include "tests/harness/telnet_caller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kIac = '\xFF';
constexpr char kDo = '\xFD';
constexpr char kSubnegotiationEnd = '\xF0';
constexpr char kTimingMark = '\x06';
constexpr unsigned char kSubnegotiationBegin = 250;
constexpr unsigned char kFirstOptionVerb = 251;  // WILL, WONT, DO, DONT

}  // namespace

void TelnetCallerParser::feed(std::string_view bytes, std::string& shown, std::string& answers) {
  for (const char byte : bytes) {
    const bool iac = byte == kIac;
    switch (state_) {
      case In::kData:
        if (iac)
          state_ = In::kCommand;
        else
          shown += byte;
        break;
      case In::kCommand: {
        if (iac) shown += byte;
        const auto code = static_cast<unsigned char>(byte);
        // IAC is tested first: 255 is also at least 251, so a doubled IAC would otherwise pass for
        // a verb that takes an option.
        state_ = iac                            ? In::kData
                 : code == kSubnegotiationBegin ? In::kSub
                 : code >= kFirstOptionVerb     ? In::kOption
                                                : In::kData;
        verb_ = byte;
        break;
      }
      case In::kOption:
        state_ = In::kData;
        if (verb_ == kDo && byte == kTimingMark) answers += kMarkReached;
        break;
      case In::kSub:
        if (iac) state_ = In::kSubIac;
        break;
      // A doubled IAC in here is data: in FF FF F0 the second FF leads back to kSub, so F0 does
      // not end the subnegotiation.
      case In::kSubIac: state_ = byte == kSubnegotiationEnd ? In::kData : In::kSub; break;
    }
  }
}

int listenOnLoopback(int backlog, int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero at the bind, which lets the kernel choose; getsockname then reads the
  // choice back. `port` is written only on success.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, backlog) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) close(listener);
    return -1;
  }
  port = ntohs(address.sin_port);
  return listener;
}

int freeLoopbackPort() {
  int port = -1;
  const int probe = listenOnLoopback(1, port);
  if (probe < 0) return -1;
  close(probe);
  return port;
}

int connectToLoopback(int port) {
  // A -1 from freeLoopbackPort stops here; the cast below would turn it into port 65535.
  if (port <= 0) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}
