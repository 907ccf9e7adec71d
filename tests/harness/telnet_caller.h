// The client's side of a telnet connection, as the tests and the benchmark call the
// door: a caller written apart from the program's own codec, so that each checks
// the other.
#pragma once

#include <string>
#include <string_view>

// A TCP socket listening on 127.0.0.1 at a port the kernel chooses, and that port;
// -1 when there is none.
int listenOnLoopback(int backlog, int& port);
// A connection to that port on 127.0.0.1, or -1; the descriptor is close-on-exec.
int connectToLoopback(int port);
// A loopback port that was free a moment ago, for a server that binds it itself (it
// may be taken in between); -1 when there is none.
int freeLoopbackPort();

// What a client answers to a timing mark: WILL TIMING-MARK.
constexpr std::string_view kMarkReached = "\xFF\xFB\x06";

// Takes the telnet commands out of what the door sends: IAC IAC is 255; IAC and a
// verb take an option; IAC SB runs to IAC SE. A timing mark is answered as a client
// answers it, once it got this far; nothing else is answered.
class TelnetCallerParser {
 public:
  // The bytes to show go to `shown`, the answers to send to `answers`.
  void feed(std::string_view bytes, std::string& shown, std::string& answers);

 private:
  enum class In { kData, kCommand, kOption, kSub, kSubIac } state_ = In::kData;
  char verb_ = 0;
};
