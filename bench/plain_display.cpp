#include "bench/plain_display.h"

#include "console/description/glyphs.h"
#include "console/description/terminal_spelling.h"
#include "console/screen/terminal_display.h"

std::string PlainDisplay::update(const TextScreen& before, const TextScreen& after) {
  std::string out;
  for (int row = 1; row <= kScreenRows; ++row) {
    int first = 0;
    int last = 0;
    for (int column = 1; column <= kScreenColumns; ++column)
      if (!looksAlike(before.cell(row, column), after.cell(row, column))) {
        if (first == 0) first = column;
        last = column;
      }
    if (first == 0) continue;
    out += "\x1b[";
    appendNumber(out, row);
    out += ';';
    appendNumber(out, first);
    out += 'H';
    for (int column = first; column <= last; ++column) {
      const Cell& cell = after.cell(row, column);
      const int color = terminalColorOf(foregroundOf(cell.attribute));
      if (cell.glyph != kBlankGlyph && color != foreground_) {
        out += "\x1b[";
        appendNumber(out, color < 8 ? 30 + color : 90 + color - 8);
        out += 'm';
        foreground_ = color;
      }
      out += glyphBytes(Charset::kUtf8, cell.glyph);
    }
  }
  return out;
}
