#include "tests/display_harness.h"

#include <algorithm>

namespace {

char32_t expectedCharacter(Charset charset, std::uint8_t glyph) {
  if (charset == Charset::kUtf8) return glyph == 0 ? U' ' : unicodeOf(glyph);
  return static_cast<char32_t>(glyphBytes(charset, glyph)[0]);
}

}  // namespace

testing::AssertionResult showsModel(const DisplayConsole& console) {
  const VtermScreen& terminal = console.terminal;
  const TextScreen& screen = console.screen;
  const Charset charset = console.display.profile().charset;
  const bool monochrome = console.display.profile().colors == ColorMode::kMonochrome;
  if (terminal.cursorVisible()) return testing::AssertionFailure() << "the cursor is visible";
  if (terminal.scrolledLines() != 0) return testing::AssertionFailure() << "the terminal scrolled";
  for (int row = 1; row <= terminal.rows(); ++row)
    for (int column = 1; column <= terminal.columns(); ++column) {
      const ShownCell shown = terminal.cell(row, column);
      if (row > kScreenRows || column > kScreenColumns) {
        if (shown.character != U' ')
          return testing::AssertionFailure() << "glyph outside the grid at " << row << "," << column;
        continue;
      }
      const Cell& cell = screen.cell(row, column);
      const char32_t expected = expectedCharacter(charset, cell.glyph);
      if (shown.character != expected)
        return testing::AssertionFailure() << "at " << row << "," << column << " the terminal shows U+" << std::hex
                                           << static_cast<unsigned>(shown.character) << ", the model U+"
                                           << static_cast<unsigned>(expected);
      if (!monochrome && shown.background != 0)
        return testing::AssertionFailure() << "background " << shown.background << " at " << row << "," << column;
      if (!monochrome && cell.glyph != kBlankGlyph && shown.foreground != foregroundOf(cell.attribute))
        return testing::AssertionFailure() << "colour " << shown.foreground << " instead of "
                                           << int(foregroundOf(cell.attribute)) << " at " << row << "," << column;
      if (monochrome && cell.glyph != kBlankGlyph && shown.bold != (foregroundOf(cell.attribute) >= 9))
        return testing::AssertionFailure() << "brightness at " << row << "," << column;
    }
  return testing::AssertionSuccess();
}
