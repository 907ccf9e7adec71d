// libFuzzer target for the terminfo reader: any bytes as a compiled description.
// Nothing may read outside them, and what is read must be usable: every string the
// entry holds is expanded as the display would expand it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/description/terminfo_parameters.h"
#include "console/description/terminfo_reader.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void expandEach(std::string_view capability) {
  char out[256];
  const TerminfoParameter parameters[2] = {{24, nullptr}, {79, nullptr}};
  const int length = expandTerminfo(capability, parameters, 2, out, sizeof out);
  check(length >= -1 && length <= static_cast<int>(sizeof out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entry = parseTerminfo(std::span<const std::uint8_t>(data, size));
  if (!entry) return 0;
  check(!entry->names.empty());
  for (const auto& value : entry->strings)
    if (value) {
      check(value->find('\0') == std::string::npos);
      expandEach(*value);
    }
  for (const auto& [name, value] : entry->extendedStrings) {
    check(!name.empty());
    if (value) expandEach(*value);
  }
  for (const int number : entry->numbers) check(number >= -1);
  return 0;
}
