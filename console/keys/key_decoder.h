// Turns the bytes a terminal sends into PC key codes: characters as code page 437
// bytes, and the sequences of xterm, VT220, rxvt, the Linux console and screen/tmux
// as 0 and the PC scan code. Pure: bytes and the passing of the grace time come in,
// key codes go out; it knows nothing of file descriptors or clocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/key_code.h"

// How long a lone ESC waits for the rest of a sequence before it counts as Escape.
constexpr int kEscapeGraceMilliseconds = 25;

enum class InputCharset { kUtf8, kSingleBytes };

struct DecodeResult {
  enum class Kind {
    kNeedMore,  // in the middle of a key: feed the next byte, or expire
    kKey,       // a key is complete
    kDropped,   // bytes consumed without a key to report
  };
  Kind kind = Kind::kNeedMore;
  KeyCode key;
};

class KeyDecoder {
 public:
  explicit KeyDecoder(InputCharset charset) : charset_(charset) {}

  DecodeResult feed(std::uint8_t byte);
  // No further byte came within the grace time: settle what is pending.
  DecodeResult expire();
  bool pending() const { return state_ != State::kGround; }
  // Characters from now on are in `charset`: the terminal turned out to be another.
  void useCharset(InputCharset charset) { charset_ = charset; }

  // The longest sequence kept; a longer one is consumed to its end and dropped.
  static constexpr std::size_t kMaxSequence = 32;

 private:
  enum class State { kGround, kEscape, kEscapeEscape, kCsi, kCsiLinux, kSs3, kUtf8 };

  DecodeResult ground(std::uint8_t byte);
  DecodeResult afterEscape(std::uint8_t byte);
  DecodeResult afterEscapeEscape(std::uint8_t byte);
  DecodeResult inCsi(std::uint8_t byte);
  DecodeResult inSs3(std::uint8_t byte);
  DecodeResult inUtf8(std::uint8_t byte);
  DecodeResult abandon(std::uint8_t byte);
  DecodeResult keepParameter(std::uint8_t byte);
  DecodeResult finishCsi(char final);
  DecodeResult finishSs3(char final);
  void startSequence(State state, bool alt = false);

  InputCharset charset_;
  State state_ = State::kGround;
  char parameters_[kMaxSequence]{};
  std::size_t length_ = 0;
  bool overflow_ = false;
  bool altSequence_ = false;  // the sequence came after an extra ESC: the key with Alt
  // UTF-8 character in progress
  char32_t codePoint_ = 0;
  int continuations_ = 0;
  int utf8Length_ = 0;
  bool alt_ = false;
};
