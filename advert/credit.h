// The closing credit, faded in at the top-left corner in three shades.
#pragma once

#include <array>
#include <string_view>

#include "console/console.h"

constexpr std::string_view CreditLine = "artwork & coding by Quillfen [zof]";
static_assert(CreditLine.size() == 34);
constexpr std::array<ColorIndex, 3> kCreditShades = {8, 7, 15};
constexpr int kCreditRow = 1;
constexpr int kCreditColumn = 1;

// Clears the screen and writes the credit once per shade, a step pause apart.
// It reads no key: keys typed now wait for whatever runs next.
void showCredit(Console& console);
