// The advertisement's control flow: title, marquee, closing credit, end.
#pragma once

#include "console/console.h"

constexpr int kBlankRowsAboveLogo = 3;
constexpr int kBlankRowsBelowLogo = 2;
constexpr ColorIndex kTitleColor = 8;
constexpr int kLogoFirstRow = kBlankRowsAboveLogo + 1;

// The title: the screen cleared, the logo below its blank rows, and the cursor on
// the marquee's row. It goes up at once, with no pause, so it stands whole before
// the marquee.
void paintTitle(Console& console);
// The same on a model of the screen alone.
void paintTitle(TextScreen& screen);

[[noreturn]] void runAdvert(Console& console);
