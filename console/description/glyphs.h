// Code page 437 glyphs in the charsets a terminal may use.
#pragma once

#include <cstdint>
#include <string_view>

enum class Charset { kUtf8, kCp437, kAscii };

// The locale's charset, from nl_langinfo(CODESET) after setlocale(LC_CTYPE, "").
Charset charsetNamed(std::string_view codeset);

// The Unicode character a code page 437 byte shows as.
char32_t unicodeOf(std::uint8_t glyph);

// The bytes that show `glyph` on a terminal of this charset; always one column wide.
std::string_view glyphBytes(Charset charset, std::uint8_t glyph);

// The code page 437 byte of a Unicode character, or -1 when the code page has none.
int cp437Of(char32_t character);
