// How a terminal spells what the display sends most, worked out once from its
// profile's strings, so that drawing only chooses among them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TerminalProfile;

// The bytes of one glyph, held in place: a frame's glyphs are read from a few
// adjacent lines instead of through a table of pointers to the bytes.
struct GlyphSpelling {
  static constexpr std::size_t kMostBytes = 3;  // code page 437 in UTF-8
  std::uint8_t size = 0;
  std::array<char, kMostBytes> bytes{};

  std::string_view view() const { return {bytes.data(), size}; }
  friend bool operator==(const GlyphSpelling&, const GlyphSpelling&) = default;
};

struct TerminalSpelling {
  bool clearHomesCursor = false;  // after the clear the cursor is plainly home
  std::string plainColors;        // every attribute off, then the black background
  // Each PC colour's foreground, bold not included; empty on a monochrome terminal.
  std::array<std::string, 16> foreground{};
  std::uint16_t boldColors = 0;             // bit N: colour N is shown by turning bold on
  std::array<GlyphSpelling, 256> glyphs{};  // each code page 437 glyph in the profile's charset
  // The moves a frame makes, where the terminal spells them as ANSI does (ESC [ row ;
  // column H, ESC [ count C and D): the display writes their numbers itself instead
  // of expanding the capability.
  bool ansiAddress = false;
  bool ansiRight = false;
  bool ansiLeft = false;

  bool showsBold(std::uint8_t color) const { return (boldColors >> (color & 0x0F)) & 1u; }
  friend bool operator==(const TerminalSpelling&, const TerminalSpelling&) = default;
};

// The longest move spelled as ANSI does: ESC [ row ; column H, each up to 11 characters.
constexpr std::size_t kLongestAnsiMove = 2 + 11 + 1 + 11 + 1;

// ESC [ first final, or ESC [ first ; second final, written into `buffer`.
std::string_view ansiMove(char (&buffer)[kLongestAnsiMove], char final, int first,
                          std::optional<int> second = std::nullopt);

// Writes `value` in decimal (up to 11 characters) at `at`; returns the end.
char* writeDecimal(char* at, int value);

// Fills the profile's spelling from its other fields.
void spellProfile(TerminalProfile& profile);

// Adds an attribute string to `attributes`; where both are SGR and the terminal
// takes them so, their parameters go into one sequence.
void addAttribute(std::string& attributes, std::string_view piece, bool combinesSgr);
