// What the program's picture looks like on a screen libvterm holds.
#pragma once

#include <cstddef>
#include <string>

#include "advert/sequence.h"  // paintTitle(TextScreen&): the title painted on a model, as the program paints it
#include "console/description/glyphs.h"
#include "tests/harness/vterm_screen.h"

// Logo row `row` (from 0) as a terminal of this charset shows it, 71 columns.
std::u32string logoRowText(std::size_t row, Charset charset = Charset::kUtf8);
// The logo on rows 4 to 17, as far as the screen's size shows it.
bool showsLogo(const VtermScreen& screen, Charset charset = Charset::kUtf8);
// Every non-blank logo cell in its run's colour.
bool showsLogoColours(const VtermScreen& screen);
std::u32string marqueeWindow(const VtermScreen& screen);
bool marqueeMoving(const VtermScreen& screen);
bool showsCredit(const VtermScreen& screen);

// The marquee's text between its two blank pads: frame i shows 52 bytes from i - 1.
std::string paddedMarqueeText();

// What redirected output gets: the title's text with CR LF line ends, and the
// ornaments one a line.
std::string titleText();
std::string ornamentLines();
// Code page 437 text as a terminal of this charset is sent it.
std::string inCharset(std::string_view text, Charset charset);
