// Terminfo's parameter language: a capability string with %-codes expanded for the
// given parameters. Pure. The expansion into a caller's buffer uses no heap, no
// locale and no library formatting, so a signal handler may use it; the forms that
// return a string are for the main flow.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// A parameter: a number, or a string when `text` is set.
struct TerminfoParameter {
  int number = 0;
  const char* text = nullptr;
};

constexpr int kMaxTerminfoParameters = 9;

// Expands `capability` into `out` (at most `capacity` bytes). Returns the length, or
// -1 when the string is malformed or asks what the parameters cannot give: an
// unknown code, a stack that runs out or overflows, %s of a number, a division by
// zero, output longer than `capacity`. Padding ($<...>) is dropped.
int expandTerminfo(std::string_view capability, const TerminfoParameter* parameters, int count, char* out,
                   std::size_t capacity);

// A capability that takes no parameters as it is sent: as written, with only its
// padding dropped. A '%' in it is text (tek4107's "\E%!0"), as terminfo programs
// send such a string without expanding it.
std::string withoutPadding(std::string_view capability);

// The same for numbers, into a string; nothing when the expansion fails.
std::optional<std::string> expandTerminfo(std::string_view capability, std::initializer_list<int> numbers = {});
