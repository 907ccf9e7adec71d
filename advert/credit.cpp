#include "advert/credit.h"

#include "advert/marquee.h"

void showCredit(Console& console) {
  console.clear();
  for (const ColorIndex shade : kCreditShades) {
    console.setColor(shade);
    console.locate(kCreditRow, kCreditColumn);
    console.writeLine(CreditLine);
    console.pause(kStepPause);
  }
}
