#include "tests/display_harness.h"

#include <algorithm>

namespace {

char32_t expectedCharacter(Charset charset, std::uint8_t glyph) {
  const std::string_view bytes = glyphBytes(charset, glyph);
  if (charset == Charset::kAscii || (bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) < 0x80))
    return static_cast<char32_t>(bytes[0]);
  return glyph == 0 ? U' ' : unicodeOf(glyph);
}

}  // namespace

void showAs(VtermScreen& terminal, const TerminalProfile& profile) {
  terminal.setBoldIsBright(profile.colors == ColorMode::kEight);
  terminal.setCodePage437(profile.charset == Charset::kCp437);
  terminal.setColourSpaceForm(profile.directColor);
}

testing::AssertionResult showsModel(const DisplayConsole& console) {
  return showsModel(console.terminal, console.screen, console.display.profile());
}

testing::AssertionResult showsModel(const VtermScreen& terminal, const TextScreen& screen,
                                    const TerminalProfile& profile) {
  const Charset charset = profile.charset;
  const bool monochrome = profile.colors == ColorMode::kMonochrome;
  // libvterm knows the cursor sequences of xterm; others it cannot show.
  if (profile.hideCursor == "\x1b[?25l" && terminal.cursorVisible())
    return testing::AssertionFailure() << "the cursor is visible";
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
        return testing::AssertionFailure()
               << "at " << row << "," << column << " the terminal shows U+" << std::hex
               << static_cast<unsigned>(shown.character) << ", the model U+" << static_cast<unsigned>(expected);
      // A terminal that wraps at once (am without xenl) never gets its last cell.
      const bool lastCell =
          row == terminal.rows() && column == terminal.columns() && profile.autoMargins && !profile.wrapsLate;
      if (!monochrome && shown.background != 0 && !profile.setBackground.empty() && !lastCell)
        return testing::AssertionFailure() << "background " << shown.background << " at " << row << "," << column;
      if (!monochrome && cell.glyph != kBlankGlyph && shown.foreground != foregroundOf(cell.attribute))
        return testing::AssertionFailure() << "colour " << shown.foreground << " instead of "
                                           << int(foregroundOf(cell.attribute)) << " at " << row << "," << column;
      if (monochrome && !profile.bold.empty() && cell.glyph != kBlankGlyph &&
          shown.bold != (foregroundOf(cell.attribute) >= 9))
        return testing::AssertionFailure() << "brightness at " << row << "," << column;
    }
  return testing::AssertionSuccess();
}
