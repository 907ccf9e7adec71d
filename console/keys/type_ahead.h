// The keyboard's type-ahead, as the PC's BIOS kept it: bytes from the terminal come
// in with the moment each arrived and are decoded into at most 15 waiting keys; a
// key typed while 15 wait is discarded. Pure: it knows nothing of file descriptors,
// and time comes in as numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "console/keys/key_decoder.h"

constexpr std::size_t kTypeAheadKeys = 15;
constexpr std::int64_t kEscapeGraceNanoseconds = kEscapeGraceMilliseconds * 1'000'000LL;

class TypeAhead {
 public:
  explicit TypeAhead(InputCharset charset) : decoder_(charset) {}

  // A byte and the moment it arrived, in nanoseconds of a steady clock. A key begun
  // earlier whose grace time ran out before this byte is settled first.
  void arrive(std::uint8_t byte, std::int64_t at);
  // Bytes read together, found waiting at `at`: they count as arriving together,
  // and in time for the key in progress, since they came while the program was not
  // listening. Only a look that finds nothing waiting settles a key (settle).
  void arriveWaiting(const std::uint8_t* bytes, std::size_t length, std::int64_t at);
  // Settles a key begun earlier if its grace time has run out by `now`.
  void settle(std::int64_t now);
  // When the key in progress settles unless another byte comes; none when no key
  // is in progress.
  std::optional<std::int64_t> deadline() const;

  // The oldest waiting key, or kNoKey.
  KeyCode take();
  std::size_t waiting() const { return count_; }
  // A lone Escape waits: what is typed after it is left for whoever reads next.
  bool escapeWaiting() const;
  void useCharset(InputCharset charset) { decoder_.useCharset(charset); }

 private:
  void keep(const DecodeResult& result);

  KeyDecoder decoder_;
  std::array<KeyCode, kTypeAheadKeys> keys_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::int64_t lastArrival_ = 0;
};
