// How GoogleTest shows keys and cells in a failure: by what they are, not as bytes.
#pragma once

#include <ostream>

#include "console/key_code.h"
#include "console/text_screen.h"

// A character key as its code and, when printable, the character; a key without a
// character as 0 and its scan code.
inline void PrintTo(const KeyCode& key, std::ostream* out) {
  if (key.length == 0) {
    *out << "no key";
  } else if (key.length == 1) {
    const int code = key.bytes[0];
    *out << "key " << code;
    if (code >= 0x20 && code < 0x7F) *out << " '" << static_cast<char>(code) << "'";
    if (code == 27) *out << " (Escape)";
  } else {
    *out << "key 0," << static_cast<int>(key.bytes[1]);
  }
}

// A cell as its glyph (code and, when printable, the character) and its attribute.
inline void PrintTo(const Cell& cell, std::ostream* out) {
  const int glyph = cell.glyph;
  *out << "glyph " << glyph;
  if (glyph >= 0x20 && glyph < 0x7F) *out << " '" << static_cast<char>(glyph) << "'";
  constexpr char kHex[] = "0123456789ABCDEF";
  *out << " in 0x" << kHex[cell.attribute >> 4] << kHex[cell.attribute & 0x0F];
}
