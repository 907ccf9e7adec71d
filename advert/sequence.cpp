#include "advert/sequence.h"

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"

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
  runMarquee(console);
  showCredit(console);
  console.endProgram();
}
