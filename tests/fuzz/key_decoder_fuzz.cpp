// libFuzzer target for the key decoder. The input's first byte picks the charset;
// then come pairs: a control byte (bit 0: the grace time passes before this byte)
// and the byte the terminal sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/key_decoder.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// The decoder holds no memory of its own beyond its fixed size, so an endless
// sequence cannot grow it.
static_assert(sizeof(KeyDecoder) <= 128);

void check(bool condition) {
  if (!condition) std::abort();
}

// A key must be one byte (never 253) or 0 and a scan code; an Escape comes only from
// an ESC that the grace time or another ESC followed, never out of a sequence.
void checkResult(const DecodeResult& result, bool escapeMayEnd) {
  if (result.kind != DecodeResult::Kind::kKey) return;
  const KeyCode& key = result.key;
  check(key.length == 1 || key.length == 2);
  if (key.length == 2) check(key.bytes[0] == 0);
  if (key.length == 1) check(key.bytes[0] != 253 && key.bytes[1] == 0);
  if (key == kEscapeKey) check(escapeMayEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  KeyDecoder decoder((data[0] & 1) ? InputCharset::kSingleBytes : InputCharset::kUtf8);
  std::uint8_t previous = 0;
  for (std::size_t at = 1; at + 1 < size; at += 2) {
    const bool grace = (data[at] & 1) != 0;
    const std::uint8_t byte = data[at + 1];
    if (grace && decoder.pending()) checkResult(decoder.expire(), previous == kEsc);
    const DecodeResult result = decoder.feed(byte);
    checkResult(result, previous == kEsc && byte == kEsc);
    previous = byte;
  }
  // Every byte is consumed: once the grace time passes, nothing is left pending.
  if (decoder.pending()) checkResult(decoder.expire(), previous == kEsc);
  check(!decoder.pending());
  return 0;
}
