#include "console/description/glyphs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace {

#include "console/description/glyph_tables.inc"

constexpr std::array<std::uint8_t, 256> kAllBytes = [] {
  std::array<std::uint8_t, 256> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}();

// Raw code page 437 bytes are sent as they are, except the control range, which a
// terminal would act on instead of showing.
constexpr bool isControlByte(std::uint8_t glyph) { return glyph < 0x20 || glyph == 0x7F; }

std::string normalized(std::string_view name) {
  std::string out;
  for (const char c : name)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Charset charsetNamed(std::string_view codeset) {
  const std::string name = normalized(codeset);
  if (name == "UTF8") return Charset::kUtf8;
  if (name == "IBM437" || name == "CP437" || name == "437") return Charset::kCp437;
  return Charset::kAscii;
}

char32_t unicodeOf(std::uint8_t glyph) { return kUnicodeOfCp437[glyph]; }

std::string_view glyphBytes(Charset charset, std::uint8_t glyph) {
  switch (charset) {
    case Charset::kUtf8: return kUtf8OfCp437[glyph];
    case Charset::kCp437:
      if (!isControlByte(glyph)) return {reinterpret_cast<const char*>(&kAllBytes[glyph]), 1};
      break;
    case Charset::kAscii: break;
  }
  return {&kAsciiOfCp437[glyph], 1};
}

int cp437Of(char32_t character) {
  if (character >= 0x20 && character < 0x7F) return static_cast<int>(character);
  // Control pictures count as their code page bytes too; the blank stands only for 0.
  for (int glyph = 1; glyph < 256; ++glyph)
    if (kUnicodeOfCp437[glyph] == character) return glyph;
  return -1;
}
