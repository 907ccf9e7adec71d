#include "console/text_screen.h"

#include <algorithm>

void TextScreen::clear() {
  cells_.fill(Cell{kBlankGlyph, attribute_});
  for (int row = 1; row <= kScreenRows; ++row) touchRow(row);
  row_ = 1;
  column_ = 1;
}

void TextScreen::setColor(ColorIndex color) { attribute_ = attributeOf(color); }

// A position outside the grid goes to the nearest cell of it, so no write can
// leave the screen.
void TextScreen::locate(int row, int column) {
  row_ = std::clamp(row, 1, kScreenRows);
  column_ = std::clamp(column, 1, kScreenColumns);
}

void TextScreen::write(std::string_view text) {
  if (needsLineEndBefore(text.size(), column_)) lineEnd();
  // Row by row: what fits on the cursor's row goes in one stretch.
  while (!text.empty()) {
    if (column_ > kScreenColumns) lineEnd();
    const auto fits = std::min(text.size(), static_cast<std::size_t>(kScreenColumns + 1 - column_));
    Cell* cells = &at(row_, column_);
    for (std::size_t index = 0; index < fits; ++index)
      cells[index] = Cell{static_cast<std::uint8_t>(text[index]), attribute_};
    touchRow(row_);
    column_ += static_cast<int>(fits);
    text.remove_prefix(fits);
  }
}

void TextScreen::writeLine(std::string_view text) {
  write(text);
  lineEnd();
}

void TextScreen::lineEnd() {
  column_ = 1;
  if (row_ >= kScrollRows) {
    // Row 24 scrolls in place; from row 25 the cursor goes up to row 24 first.
    row_ = kScrollRows;
    scrollRegionUp();
  } else {
    ++row_;
  }
}

void TextScreen::scrollRegionUp() {
  for (int row = 1; row < kScrollRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column) at(row, column) = cell(row + 1, column);
  for (int column = 1; column <= kScreenColumns; ++column) at(kScrollRows, column) = Cell{kBlankGlyph, attribute_};
  for (int row = 1; row <= kScrollRows; ++row) touchRow(row);
}
