// libFuzzer target for terminfo's parameter language. The first byte picks how many
// parameters there are (up to nine) and which of them are strings; four bytes each
// give the numbers; the rest is the capability. The expansion must end, stay within
// its buffer, and be the same every time; sent as written, without parameters, the
// capability can only lose bytes (its padding).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/description/terminfo_parameters.h"

namespace {

constexpr std::size_t kCapacity = 512;
constexpr char kGuard = '\x5A';

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int count = data[0] % (kMaxTerminfoParameters + 1);
  const bool strings = (data[0] & 0x80) != 0;
  std::size_t at = 1;
  TerminfoParameter parameters[kMaxTerminfoParameters];
  static const char* const kTexts[] = {"", "a", "hello", "%p1%d"};
  for (int index = 0; index < count && at + 4 <= size; ++index, at += 4) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, data + at, 4);
    parameters[index].number = static_cast<int>(raw);
    if (strings && (raw & 1)) parameters[index].text = kTexts[raw % 4];
  }
  if (at > size) at = size;
  const std::string_view capability(reinterpret_cast<const char*>(data + at), size - at);
  char first[kCapacity + 1];
  char second[kCapacity + 1];
  first[kCapacity] = second[kCapacity] = kGuard;
  const int length = expandTerminfo(capability, parameters, count, first, kCapacity);
  check(length >= -1 && length <= static_cast<int>(kCapacity));
  check(first[kCapacity] == kGuard);
  const int again = expandTerminfo(capability, parameters, count, second, kCapacity);
  check(again == length);
  if (length > 0) check(std::memcmp(first, second, static_cast<std::size_t>(length)) == 0);
  const std::string written = withoutPadding(capability);
  check(written.size() <= capability.size());
  return 0;
}
