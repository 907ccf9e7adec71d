// The advertisement's control flow: title, marquee, closing credit, end.
#pragma once

#include "console/console.h"

constexpr int kBlankRowsAboveLogo = 3;
constexpr int kBlankRowsBelowLogo = 2;
constexpr ColorIndex kTitleColor = 8;

[[noreturn]] void runAdvert(Console& console);
