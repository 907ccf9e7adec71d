#include "advert/marquee.h"

#include <string>

void paintOrnaments(Console& console) {
  for (const Ornament& ornament : kOrnaments) {
    console.locate(kMarqueeRow, ornament.column);
    console.setColor(ornament.color);
    console.writeLine(std::string_view(&ornament.glyph, 1));
  }
}

void runMarquee(Console& console) {
  paintOrnaments(console);
  for (;;) {
    if (console.pollKey() == kEscapeKey) return;
    console.setColor(kMarqueeColor);
    // Pads as wide as the window make every frame a plain slice, entry and exit alike.
    const std::string blank(kMarqueeWidth, ' ');
    const std::string padded = blank + std::string(MarqueeText) + blank;
    const std::size_t frameCount = padded.size() - kMarqueeWidth;
    for (std::size_t frame = 1; frame <= frameCount; ++frame) {
      console.locate(kMarqueeRow, kMarqueeColumn);
      console.writeLine(std::string_view(padded).substr(frame - 1, kMarqueeWidth));
      console.pause(kStepPause);
      if (console.pollKey() == kEscapeKey) return;
    }
  }
}
