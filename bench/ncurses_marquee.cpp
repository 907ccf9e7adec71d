// The same advertisement as a user would write it with ncurses: the title, the
// ornaments, the text scrolled through its window until Escape, then the credit.
// The benchmark runs it beside the program as the peer it is compared with.
#include <clocale>
#include <cstdint>
#include <curses.h>
#include <cwchar>
#include <string_view>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "advert/sequence.h"

namespace {

#include "console/description/glyph_tables.inc"

wchar_t wideOf(char byte) { return static_cast<wchar_t>(kUnicodeOfCp437[static_cast<std::uint8_t>(byte)]); }

constexpr int kFrameMilliseconds = 110;  // the program's pace, pause and all
constexpr int kEscape = 27;
constexpr int kPaddedLength = kMarqueeWidth + static_cast<int>(MarqueeText.size()) + kMarqueeWidth;
constexpr int kPcColors = 16;

// A PC colour as a colour pair: the terminal's own number (bits 0 and 2 swapped),
// bright by bold where the terminal has only eight.
void useColor(ColorIndex color) {
  const int terminal = (color & 0x0A) | ((color & 1) << 2) | ((color >> 2) & 1);
  attr_set(COLORS < kPcColors && terminal >= 8 ? A_BOLD : A_NORMAL, static_cast<short>(color + 1), nullptr);
}

void writeGlyphs(int row, int column, std::string_view bytes) {
  wchar_t wide[kLogoWidth + 1];
  int length = 0;
  for (const char byte : bytes) wide[length++] = wideOf(byte);
  mvaddnwstr(row - 1, column - 1, wide, length);
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  initscr();
  cbreak();
  noecho();
  curs_set(0);
  start_color();
  for (int color = 0; color < kPcColors; ++color) {
    const int terminal = (color & 0x0A) | ((color & 1) << 2) | ((color >> 2) & 1);
    init_pair(static_cast<short>(color + 1), static_cast<short>(COLORS < kPcColors ? terminal & 7 : terminal),
              COLOR_BLACK);
  }
  erase();
  int row = kBlankRowsAboveLogo + 1;
  for (const LogoRow& logoRow : LogoTable) {
    int column = 1;
    for (const LogoRun& run : logoRow.runs) {
      useColor(run.color);
      writeGlyphs(row, column, run.text);
      column += static_cast<int>(run.text.size());
    }
    ++row;
  }
  for (const Ornament& ornament : kOrnaments) {
    useColor(ornament.color);
    writeGlyphs(kMarqueeRow, ornament.column, std::string_view(&ornament.glyph, 1));
  }
  wchar_t padded[kPaddedLength];
  wmemset(padded, L' ', kPaddedLength);
  for (std::size_t index = 0; index < MarqueeText.size(); ++index)
    padded[kMarqueeWidth + static_cast<int>(index)] = wideOf(MarqueeText[index]);
  timeout(kFrameMilliseconds);  // each getch shows the frame, then waits out its time
  useColor(kMarqueeColor);
  for (int frame = 0; getch() != kEscape; frame = (frame + 1) % (kPaddedLength - kMarqueeWidth + 1))
    mvaddnwstr(kMarqueeRow - 1, kMarqueeColumn - 1, padded + frame, kMarqueeWidth);
  erase();
  for (const ColorIndex shade : kCreditShades) {
    useColor(shade);
    writeGlyphs(kCreditRow, kCreditColumn, CreditLine);
    refresh();
    napms(kFrameMilliseconds);
  }
  endwin();
  return 0;
}
