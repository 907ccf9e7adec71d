// The message that scrolls between two ornaments on row 20 until Escape.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

#include "console/console.h"

// The wait after every marquee frame and every shade of the credit: the single-
// precision 0.1, a little more than a tenth.
constexpr float kStepPause = 0.1f;
static_assert(std::bit_cast<std::uint32_t>(kStepPause) == 0x3DCCCCCD);

constexpr int kMarqueeRow = 20;
constexpr int kMarqueeColumn = 16;
constexpr int kMarqueeWidth = 52;
constexpr ColorIndex kMarqueeColor = 12;

constexpr std::string_view MarqueeText =
    "this file passed through Nightcisterns - "
    "555.301.2400"
    " - sysop "
    "\xFA"
    " Marrowlanterns - co.sysop "
    "\xFA"
    " Quillfen [zof] - a one hundred percent art, music, and demo oriented site with "
    "hundreds of new files available daily via the internet"
    "  ";
static_assert(MarqueeText.size() == 227);

struct Ornament {
  int column;
  ColorIndex color;
  char glyph;
};

// Brightening towards the window on the left, darkening away from it on the right.
constexpr std::array<Ornament, 6> kOrnaments = {{
    {14, 15, '\xF9'},
    {13, 7, '\xFA'},
    {12, 8, '.'},
    {69, 15, '\xF9'},
    {70, 7, '\xFA'},
    {71, 8, '.'},
}};

void paintOrnaments(Console& console);

// Draws the ornaments, then scrolls the text pass after pass until a poll yields
// Escape. The keyboard is polled once at each pass's start and after each frame.
void runMarquee(Console& console);
