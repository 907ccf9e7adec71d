// A real terminal emulator (libvterm) as the screen that tests read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

struct ShownCell {
  char32_t character = U' ';  // what the cell shows; an erased cell shows a space
  int foreground = -1;        // PC colour index; -1: the terminal's default
  int background = -1;        // PC colour index; -1: the terminal's default
  bool bold = false;
};

class VtermScreen {
 public:
  VtermScreen(int rows, int columns);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(std::string_view bytes);
  void resize(int rows, int columns);

  // Rows and columns count from 1.
  ShownCell cell(int row, int column) const;
  std::u32string rowText(int row, int firstColumn, int lastColumn) const;
  int cursorRow() const;
  int cursorColumn() const;
  bool cursorVisible() const { return cursorVisible_; }
  int scrolledLines() const { return scrolledLines_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // Bold stands for the bright half of the palette, as on the Linux console.
  void setBoldIsBright(bool boldIsBright) { boldIsBright_ = boldIsBright; }
  // The terminal's own default background, as a light theme sets it.
  void setDefaultBackground(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  // Without background colour erase (GNU screen's default, terminfo's bce absent),
  // erased and inserted cells take the terminal's own background, not the current
  // one; libvterm itself always erases in the current background.
  void setBackColorErase(bool erases) { backColorErase_ = erases; }
  // A terminal that wraps at once (terminfo's am without xenl: ansi, pcansi, cons25):
  // a glyph written in the last column takes the cursor to the next row at once, so
  // one written in the bottom-right cell scrolls the picture up. libvterm itself
  // always waits for the next glyph.
  void setWrapsAtOnce(bool wraps) { wrapsAtOnce_ = wraps; }
  // Direct colours in the ITU form with an empty colour space (38:2::r:g:b, as
  // xterm-direct sends them), which libvterm misreads: the screen drops the empty part.
  void setColourSpaceForm(bool itu) { colourSpaceForm_ = itu; }
  // How many glyphs were written in the bottom-right cell.
  int lastCellGlyphs() const { return lastCellGlyphs_; }
  // The bytes are code page 437, as a PC-ANSI terminal reads them.
  void setCodePage437(bool codePage437) { codePage437_ = codePage437; }

 private:
  static int onTermProp(int prop, void* value, void* user);
  static int onPushLine(int columns, const void* cells, void* user);
  void write(std::string_view bytes);
  void writeByteByByte(std::string_view bytes);
  void writeSequence();
  void writeGlyph(std::string_view glyph);

  VTerm* vterm_;
  VTermScreen* screen_;
  int rows_;
  int columns_;
  bool cursorVisible_ = true;
  bool boldIsBright_ = false;
  bool codePage437_ = false;
  bool backColorErase_ = true;
  bool wrapsAtOnce_ = false;
  bool colourSpaceForm_ = false;
  int lastCellGlyphs_ = 0;
  std::string sequence_;  // an escape sequence not yet complete, when the bytes are looked at
  std::string held_;      // the start of a UTF-8 character whose rest has not come yet
  int scrolledLines_ = 0;
};

// UTF-8 to code points, for comparing text with what a screen shows.
std::u32string decodeUtf8(std::string_view bytes);
