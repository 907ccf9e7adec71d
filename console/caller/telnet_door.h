// A caller on a network socket (a door served by inetd, a systemd socket unit or
// socat without a pty): the socket is the caller's terminal, and the program speaks
// telnet on it. The door negotiates, learns the caller's terminal type and window,
// takes the protocol out of what the caller sends and doubles every 255 it sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/caller/mark_gauge.h"
#include "console/caller/telnet.h"
#include "console/failure.h"
#include "console/keys/keyboard.h"
#include "console/screen/output_sink.h"
#include "console/terminal/line_gauge.h"

// How long the title waits, from the connection, for the client's first word (any
// telnet reply: a caller up to about two seconds away); then, from that word, for
// the window it tells; and for a terminal type the caller said it will tell, from
// the connection, since a far one's type comes two round trips after the call.
constexpr std::int64_t kFirstWordNanoseconds = 2'500'000'000;
constexpr std::int64_t kNegotiationNanoseconds = 500'000'000;
constexpr std::int64_t kPromisedTypeNanoseconds = 5'000'000'000;

// Whether `fd` is a TCP connection, over IPv4 or IPv6.
bool isNetworkSocket(int fd);
// Whether the program's input `in` and output `out` are a caller's connection: a TCP
// connection on input, or one stream socket open as both (socat's socket pair). Two
// different sockets are redirected input and output: some shells make their pipes of
// socket pairs.
bool isCallerConnection(int in, int out);

// The door also gauges the line: each frame it sends ends in a timing mark, and the
// caller's answers say what it has taken, however slow the way to it.
class TelnetDoor final : public InputFilter, public OutputSink, public LineGauge {
 public:
  // Who negotiated the connection: the door, or the BBS software that handed it over
  // (a drop file's socket) and keeps it after the door. On such a connection the door
  // sends only the picture, every 255 doubled: it negotiates nothing again, answers
  // none of the caller's commands (only takes them out of the keys), sends no timing
  // mark, takes the client for one in character mode, as the BBS left it, and at the
  // end leaves the connection open for the BBS.
  enum class Negotiated { kByTheDoor, kByTheBoard };
  TelnetDoor(int fd, FailureHandler onFailure, Negotiated negotiated = Negotiated::kByTheDoor)
      : fd_(fd), onFailure_(onFailure), inherited_(negotiated == Negotiated::kByTheBoard) {}

  // Opens the negotiation and reads the answers until the caller has told (or
  // refused to tell) its terminal type and window size, or the waits above run out,
  // counted on the steady clock from `start`. Keys the caller sent meanwhile are kept
  // for takeEarlyKeys.
  void negotiate(std::int64_t start);
  // The terminal type the caller told, as a name that may be looked up (see
  // terminalNameOf); nothing when it told none, or none that can be.
  std::optional<std::string> callerType() const { return terminalNameOf(type_); }
  // The caller's window; 25 x 80 where it did not say.
  void windowSize(int& rows, int& columns) const;
  // True once after the caller's window changed.
  bool takeResize();
  // True once after the caller told its terminal type when the picture had begun.
  bool takeLateType();
  std::string takeEarlyKeys();
  // The keyboard reads no more (an Escape was taken): the door reads the caller's
  // answers itself from now on, and what else the caller sends is dropped. On an
  // inherited connection nothing is awaited: what the caller sends stays for the BBS.
  void readOnItsOwn() { readsItself_ = !inherited_; }
  // Whether the caller's own terminal echoes what is typed, where the program cannot
  // see it: a client in line mode, that agreed to neither echo nor suppressed go-ahead.
  bool echoesLocally() const { return !inCharacterMode(); }
  // At the end: what was sent goes out, and the caller is given up to a second to
  // close its side, so that keys it still sends do not reset the connection. An
  // inherited connection is left as it is.
  void hangUp();

  std::string_view filter(std::string_view read) override;
  void send(std::string_view bytes) override;
  std::size_t waiting() override;

 private:
  void take(TelnetInput& input);
  void sendRaw(std::string_view bytes);
  void readWhatCame();
  bool inCharacterMode() const;
  void keepLineModeEscape(std::string& keys) const;

  int fd_;
  FailureHandler onFailure_;
  bool inherited_;
  TelnetCodec codec_;
  TelnetInput input_;
  std::string type_;
  bool typeSettled_ = false;
  bool windowSettled_ = false;
  WindowSize window_{};
  bool resized_ = false;
  bool negotiated_ = false;  // the picture has begun
  bool lateType_ = false;
  std::string earlyKeys_;
  MarkGauge gauge_;
  bool markedOpening_ = false;  // the first mark, once the caller has spoken telnet
  std::int64_t heardAt_ = 0;    // when it first did
  bool readsItself_ = false;
};
