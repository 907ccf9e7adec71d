// The 25 x 80 colour text screen as the program sees it: cells, a cursor and a
// current attribute. Pure model: it knows nothing of terminals.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

using ColorIndex = std::uint8_t;  // 0-15 of the PC text palette

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kScrollRows = 24;  // rows 1-24 scroll; row 25 never moves
constexpr std::uint8_t kInitialAttribute = 0x07;
constexpr std::uint8_t kBlankGlyph = 0x20;

struct Cell {
  std::uint8_t glyph = kBlankGlyph;
  std::uint8_t attribute = kInitialAttribute;
  friend bool operator==(const Cell&, const Cell&) = default;
};

constexpr std::uint8_t attributeOf(ColorIndex color) {
  return static_cast<std::uint8_t>(color & 0x0F);  // black background, no blink
}
constexpr ColorIndex foregroundOf(std::uint8_t attribute) { return static_cast<ColorIndex>(attribute & 0x0F); }

class TextScreen {
 public:
  void clear();
  void setColor(ColorIndex color);
  void locate(int row, int column);
  void write(std::string_view text);
  void writeLine(std::string_view text);

  // Rows and columns count from 1.
  const Cell& cell(int row, int column) const {
    return cells_[static_cast<std::size_t>((row - 1) * kScreenColumns + column - 1)];
  }
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }  // 81: past the end of the row
  std::uint8_t attribute() const { return attribute_; }
  // Grows whenever a cell of the row changes, so a display can skip rows it drew.
  std::uint32_t rowVersion(int row) const { return rowVersions_[static_cast<std::size_t>(row - 1)]; }

 private:
  void touchRow(int row) { ++rowVersions_[static_cast<std::size_t>(row - 1)]; }
  Cell& at(int row, int column) { return cells_[static_cast<std::size_t>((row - 1) * kScreenColumns + column - 1)]; }
  void lineEnd();
  void scrollRegionUp();

  std::array<Cell, kScreenRows * kScreenColumns> cells_{};
  std::array<std::uint32_t, kScreenRows> rowVersions_{};
  int row_ = 1;
  int column_ = 1;
  std::uint8_t attribute_ = kInitialAttribute;
};

// The fit rule shared by the screen and by redirected output: a text longer than
// the cells left on the row starts on the next row, unless the cursor is in column 1.
constexpr bool needsLineEndBefore(std::size_t length, int column) {
  const int left = column > kScreenColumns ? 0 : kScreenColumns + 1 - column;
  return column != 1 && length > static_cast<std::size_t>(left);
}
