// The telnet protocol as the program speaks it to a caller on a socket. Pure: bytes
// from the caller go in, in any split, and out come the caller's own bytes, the
// replies to send back and what the caller told of its terminal. Options are kept
// as two states a side with a queue bit, so that no option is ever negotiated in a
// loop, whatever the other side sends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telnet {

// Commands.
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;

// Options.
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kTimingMark = 6;
constexpr std::uint8_t kTerminalType = 24;
constexpr std::uint8_t kWindowSize = 31;

// Terminal-type subnegotiation codes.
constexpr std::uint8_t kTypeIs = 0;
constexpr std::uint8_t kTypeSend = 1;

// The longest subnegotiation kept; a longer one is consumed to its end and dropped.
constexpr std::size_t kMaxSubnegotiation = 80;
// Timing marks awaiting an answer at most; more are not sent. Enough for every frame
// on the way to a caller two and a half seconds away and back.
constexpr int kMostMarksWaiting = 64;

}  // namespace telnet

// The caller's window in cells, as NAWS gives it; 0 where the caller does not know.
struct WindowSize {
  int rows = 0;
  int columns = 0;
};

// What one feed handed back. Appended to, so one value can gather several feeds.
struct TelnetInput {
  std::string data;                         // the caller's bytes, IAC sequences removed, each Enter as 13
  std::string replies;                      // to send to the caller as they are (never to be doubled)
  std::optional<std::string> terminalType;  // as the caller sent it; empty when too long
  std::optional<WindowSize> windowSize;     // the latest
  bool terminalTypeRefused = false;         // the caller will not tell its type
  bool windowSizeRefused = false;           // nor its window
  int marksAnswered = 0;                    // timing marks the caller has reached
};

class TelnetCodec {
 public:
  // The negotiation the program opens with: it will echo and suppress go-ahead,
  // offers and asks for binary both ways, and asks for the terminal type and window.
  std::string open();
  void feed(std::string_view bytes, TelnetInput& input);
  // A timing mark to send after output: the caller answers it once it has taken
  // everything before it, so the answers tell how far behind the line is. Empty
  // when too many wait for an answer.
  std::string mark();
  int marksWaiting() const { return marksWaiting_; }
  // Whether the caller has sent any telnet command: a client that speaks the
  // protocol, to which a timing mark shows nothing.
  bool heard() const { return heard_; }

  // Whether an option is in force on the program's side, and on the caller's.
  bool enabledHere(std::uint8_t option) const;
  bool enabledThere(std::uint8_t option) const;

  // The RFC 1143 states of one side of one option.
  enum class Q : std::uint8_t { kNo, kYes, kWantNo, kWantYes };
  struct Side {
    Q state = Q::kNo;
    bool opposite = false;  // while wanting: the other answer is queued
  };

 private:
  enum class State : std::uint8_t { kData, kAfterCarriageReturn, kCommand, kOption, kSub, kSubIac };

  void command(std::uint8_t byte, TelnetInput& input);
  void option(std::uint8_t verb, std::uint8_t option, TelnetInput& input);
  void subnegotiation(TelnetInput& input);
  void ask(Side& side, bool here, std::uint8_t option, std::string& replies);
  void enabled(bool here, std::uint8_t option, std::string& replies);
  void disabled(bool here, std::uint8_t option, TelnetInput& input);

  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::array<Side, 256> here_{};
  std::array<Side, 256> there_{};
  std::array<std::uint8_t, telnet::kMaxSubnegotiation> sub_{};
  std::size_t subLength_ = 0;
  bool subOverflow_ = false;
  bool typeTold_ = false;  // a terminal type came: it is not asked for again
  bool heard_ = false;
  int marksWaiting_ = 0;
};

// Every byte 255 of the program's output doubled, as the protocol wants it.
std::string telnetEscaped(std::string_view bytes);

// The caller's terminal type as a name to look up: lowercased, and only when it is
// 1 to 64 letters, digits and `-._+`, beginning with a letter or digit, so that it
// can never name a path.
std::optional<std::string> terminalNameOf(std::string_view type);
