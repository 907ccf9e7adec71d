// How a terminal spells what the display sends most, worked out once from its
// profile's strings, so that drawing only chooses among them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct TerminalProfile;

struct TerminalSpelling {
  bool clearHomesCursor = false;  // after the clear the cursor is plainly home
  std::string plainColors;        // every attribute off, then the black background
  // Each PC colour's foreground, bold not included; empty on a monochrome terminal.
  std::array<std::string, 16> foreground{};
  std::uint16_t boldColors = 0;  // bit N: colour N is shown by turning bold on

  bool showsBold(std::uint8_t color) const { return (boldColors >> (color & 0x0F)) & 1u; }
  friend bool operator==(const TerminalSpelling&, const TerminalSpelling&) = default;
};

// Fills the profile's spelling from its other fields.
void spellProfile(TerminalProfile& profile);

// Adds an attribute string to `attributes`; where both are SGR and the terminal
// takes them so, their parameters go into one sequence.
void addAttribute(std::string& attributes, std::string_view piece, bool combinesSgr);
