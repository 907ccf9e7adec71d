#include <gtest/gtest.h>

#include "console/description/glyphs.h"
#include "tests/harness/vterm_screen.h"

namespace {

using namespace std::string_view_literals;

TEST(Glyphs, ArtworkBytesShowAsTheirUnicodeCharacters) {
  EXPECT_EQ(unicodeOf(0xF9), U'\u2219');
  EXPECT_EQ(unicodeOf(0xFA), U'\u00B7');
  EXPECT_EQ(unicodeOf(0xFD), U'\u00B2');
  EXPECT_EQ(glyphBytes(Charset::kUtf8, 0xFD), "\xC2\xB2"sv);
  EXPECT_EQ(glyphBytes(Charset::kUtf8, '$'), "$"sv);
}

TEST(Glyphs, EveryGlyphIsOneCharacterInEveryCharset) {
  for (int glyph = 0; glyph < 256; ++glyph) {
    const auto byte = static_cast<std::uint8_t>(glyph);
    const std::u32string utf8 = decodeUtf8(glyphBytes(Charset::kUtf8, byte));
    ASSERT_EQ(utf8.size(), 1u) << glyph;
    EXPECT_EQ(utf8[0], unicodeOf(byte)) << glyph;
    const std::string_view ascii = glyphBytes(Charset::kAscii, byte);
    ASSERT_EQ(ascii.size(), 1u) << glyph;
    EXPECT_GE(ascii[0], 0x20) << glyph;
    EXPECT_LT(ascii[0], 0x7F) << glyph;
    const std::string_view raw = glyphBytes(Charset::kCp437, byte);
    ASSERT_EQ(raw.size(), 1u) << glyph;
    if (glyph >= 0x20 && glyph != 0x7F) {
      EXPECT_EQ(static_cast<std::uint8_t>(raw[0]), byte) << glyph;
    }
  }
}

TEST(Glyphs, UnicodeMapsBackToTheCodePage) {
  for (int glyph = 1; glyph < 256; ++glyph) EXPECT_EQ(cp437Of(unicodeOf(static_cast<std::uint8_t>(glyph))), glyph);
  EXPECT_EQ(cp437Of(U'\u20AC'), -1);  // the euro sign is not in code page 437
}

TEST(Glyphs, CharsetNames) {
  EXPECT_EQ(charsetNamed("UTF-8"), Charset::kUtf8);
  EXPECT_EQ(charsetNamed("utf8"), Charset::kUtf8);
  EXPECT_EQ(charsetNamed("IBM437"), Charset::kCp437);
  EXPECT_EQ(charsetNamed("CP437"), Charset::kCp437);
  EXPECT_EQ(charsetNamed("ANSI_X3.4-1968"), Charset::kAscii);
  EXPECT_EQ(charsetNamed("ISO-8859-1"), Charset::kAscii);
}

}  // namespace
