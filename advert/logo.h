// The masthead: a two-panel slab in dark grey with the board's name in bright white.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "console/console.h"

struct LogoRun {
  ColorIndex color;
  std::string_view text;  // code page 437 bytes, written as they stand
};

struct LogoRow {
  std::span<const LogoRun> runs;  // left to right; the first and last are dark grey
};

constexpr int kLogoRows = 14;
constexpr int kLogoWidth = 71;
constexpr int kLogoIndent = 11;
constexpr ColorIndex kLogoSlabColor = 8;
constexpr ColorIndex kLogoLetterColor = 15;

extern const std::array<LogoRow, kLogoRows> LogoTable;

// Paints the logo from the cursor's row down, one row per line end. Expects
// colour 8 current and leaves it so, with the cursor below the logo.
void paintLogo(Console& console);
