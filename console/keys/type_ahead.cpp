#include "console/keys/type_ahead.h"

void TypeAhead::arrive(std::uint8_t byte, std::int64_t at) {
  settle(at);
  lastArrival_ = at;
  keep(decoder_.feed(byte));
}

void TypeAhead::arriveWaiting(const std::uint8_t* bytes, std::size_t length, std::int64_t at) {
  for (std::size_t index = 0; index < length; ++index) keep(decoder_.feed(bytes[index]));
  if (length > 0) lastArrival_ = at;
}

void TypeAhead::settle(std::int64_t now) {
  // The grace counts from the key's last byte: a sequence whose bytes come a few
  // milliseconds apart is still one key.
  if (decoder_.pending() && now - lastArrival_ > kEscapeGraceNanoseconds) keep(decoder_.expire());
}

std::optional<std::int64_t> TypeAhead::deadline() const {
  if (!decoder_.pending()) return std::nullopt;
  return lastArrival_ + kEscapeGraceNanoseconds + 1;
}

KeyCode TypeAhead::take() {
  if (count_ == 0) return kNoKey;
  const KeyCode key = keys_[first_];
  first_ = (first_ + 1) % kTypeAheadKeys;
  --count_;
  return key;
}

bool TypeAhead::escapeWaiting() const {
  for (std::size_t index = 0; index < count_; ++index)
    if (keys_[(first_ + index) % kTypeAheadKeys] == kEscapeKey) return true;
  return false;
}

void TypeAhead::keep(const DecodeResult& result) {
  if (result.kind != DecodeResult::Kind::kKey) return;
  if (count_ == kTypeAheadKeys) return;  // full: the key is lost, as on the PC
  keys_[(first_ + count_) % kTypeAheadKeys] = result.key;
  ++count_;
}
