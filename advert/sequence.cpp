#include "advert/sequence.h"

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"

namespace {

void writeBlankRows(Console& console, int count) {
  for (int row = 0; row < count; ++row) console.writeLine("");
}

}  // namespace

void paintTitle(Console& console) {
  console.clear();
  console.setColor(kTitleColor);
  writeBlankRows(console, kBlankRowsAboveLogo);
  paintLogo(console);
  writeBlankRows(console, kBlankRowsBelowLogo);
}

void runAdvert(Console& console) {
  paintTitle(console);
  runMarquee(console);
  showCredit(console);
  console.endProgram();
}
