#include "advert/sequence.h"

#include "advert/logo.h"

namespace {

void writeBlankRows(Console& console, int count) {
  for (int row = 0; row < count; ++row) console.writeLine("");
}

}  // namespace

void runAdvert(Console& console) {
  // The title goes up at once, with no pause, so it stands whole before the marquee.
  console.clear();
  console.setColor(kTitleColor);
  writeBlankRows(console, kBlankRowsAboveLogo);
  paintLogo(console);
  writeBlankRows(console, kBlankRowsBelowLogo);
  console.endProgram();
}
