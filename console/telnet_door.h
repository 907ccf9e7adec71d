// A caller on a network socket (a door served by inetd, a systemd socket unit or
// socat without a pty): the socket is the caller's terminal, and the program speaks
// telnet on it. The door negotiates, learns the caller's terminal type and window,
// takes the protocol out of what the caller sends and doubles every 255 it sends.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "console/keyboard.h"
#include "console/line_gauge.h"
#include "console/output_sink.h"
#include "console/telnet.h"

// How long the title waits, from the connection, for the caller's terminal type.
constexpr std::int64_t kNegotiationNanoseconds = 500'000'000;
// The terminal type a caller gets when it names none that is installed, or none at
// all: PC-ANSI, what BBS callers' clients speak.
constexpr std::string_view kCallerDefaultTerminal = "ansi";

// Whether `fd` is a TCP connection, over IPv4 or IPv6. A unix-domain socket is not a
// caller: some shells make their pipes of socket pairs, and those are redirected input.
bool isNetworkSocket(int fd);

// The door also gauges the line: each frame it sends ends in a timing mark, and the
// caller's answers say what it has taken, however slow the way to it.
class TelnetDoor final : public InputFilter, public OutputSink, public LineGauge {
 public:
  using FailureHandler = void (*)(int error);  // the line failed; does not return
  TelnetDoor(int fd, FailureHandler onFailure) : fd_(fd), onFailure_(onFailure) {}

  // Opens the negotiation and reads the answers until the caller has told (or
  // refused to tell) its terminal type and window size, or the steady clock passes
  // `deadline`. Keys the caller sent meanwhile are kept for takeEarlyKeys.
  void negotiate(std::int64_t deadline);
  // The terminal to draw for: the caller's type when it names an installed one.
  std::string terminalName() const;
  // The caller's window; 25 x 80 where it did not say.
  void windowSize(int& rows, int& columns) const;
  // True once after the caller's window changed.
  bool takeResize();
  std::string takeEarlyKeys();
  // The keyboard reads no more (an Escape was taken): the door reads the caller's
  // answers itself from now on, and what else the caller sends is dropped.
  void readOnItsOwn() { readsItself_ = true; }
  // At the end: what was sent goes out, and the caller is given up to a second to
  // close its side, so that keys it still sends do not reset the connection.
  void hangUp();

  std::string_view filter(std::string_view read) override;
  void send(std::string_view bytes) override;
  std::size_t waiting() override;

 private:
  void take(TelnetInput& input);
  void sendRaw(std::string_view bytes);
  void readWhatCame();

  int fd_;
  FailureHandler onFailure_;
  TelnetCodec codec_;
  TelnetInput input_;
  std::string type_;
  bool typeSettled_ = false;
  bool windowSettled_ = false;
  WindowSize window_{};
  bool resized_ = false;
  std::string earlyKeys_;
  // Timing marks still unanswered: the bytes sent up to each, when it went, and the
  // size of the frame before it.
  struct Mark {
    std::uint64_t sent;
    std::int64_t at;
    std::size_t frame;
  };
  std::deque<Mark> marks_;
  std::uint64_t sent_ = 0;
  std::uint64_t taken_ = 0;             // sent up to the last mark answered
  std::int64_t shortestRoundTrip_ = -1;  // of a small frame's mark; -1: none answered yet
  bool marking_ = true;                 // false once the caller left a mark unanswered too long
  bool readsItself_ = false;
};
