// libFuzzer target for the key decoder and the type-ahead. The input's first byte
// picks the charset; then come pairs: the gap in milliseconds before a byte (the
// control byte modulo 64, so gaps fall on both sides of the grace time) and the
// byte the terminal sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/keys/type_ahead.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::int64_t kMillisecond = 1'000'000;
constexpr int kGapModulus = 64;

// The decoder holds no memory of its own beyond its fixed size, so an endless
// sequence cannot grow it.
static_assert(sizeof(KeyDecoder) <= 128);

void check(bool condition) {
  if (!condition) std::abort();
}

// Every key must be one byte (never 253) or 0 and a scan code. An Escape may come
// only when the grace time passed after a run of ESC bytes of odd length: an ESC
// alone, not ESC ESC (Alt+Esc), and never out of a sequence or a character.
void takeKeys(TypeAhead& typeAhead, bool escapeMayCome) {
  int escapes = 0;
  for (KeyCode key = typeAhead.take(); key != kNoKey; key = typeAhead.take()) {
    check(key.length == 1 || key.length == 2);
    if (key.length == 2) check(key.bytes[0] == 0);
    if (key.length == 1) check(key.bytes[0] != 253 && key.bytes[1] == 0);
    if (key == kEscapeKey) {
      check(escapeMayCome);
      ++escapes;
    }
  }
  check(escapes <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  TypeAhead typeAhead((data[0] & 1) ? InputCharset::kSingleBytes : InputCharset::kUtf8);
  std::int64_t now = 0;
  int escapeRun = 0;  // ESC bytes in a row, each within the grace of the one before
  for (std::size_t at = 1; at + 1 < size; at += 2) {
    const std::int64_t gap = (data[at] % kGapModulus) * kMillisecond;
    const std::uint8_t byte = data[at + 1];
    const bool graceOver = gap > kEscapeGraceNanoseconds;
    now += gap;
    typeAhead.settle(now);
    takeKeys(typeAhead, graceOver && escapeRun % 2 == 1);
    typeAhead.arrive(byte, now);
    takeKeys(typeAhead, false);  // a byte never settles an Escape by itself
    escapeRun = byte != kEsc ? 0 : graceOver ? 1 : escapeRun + 1;
  }
  // Every byte is consumed: once the grace time passes, nothing is left pending.
  typeAhead.settle(now + 1000 * kMillisecond);
  takeKeys(typeAhead, escapeRun % 2 == 1);
  check(!typeAhead.deadline().has_value());
  return 0;
}
