// Draws the TextScreen on a terminal: keeps a copy of what the terminal shows and,
// after each operation, sends only the difference, in one write.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/description/glyphs.h"
#include "console/description/terminal_profile.h"
#include "console/screen/output_sink.h"
#include "console/text_screen.h"

class TerminalDisplay {
 public:
  TerminalDisplay(OutputSink& sink, TerminalProfile profile, int rows, int columns);

  // Brings the terminal to what `screen` holds, in at most one write.
  void update(const TextScreen& screen);
  // The terminal has a new size, or lost what it showed: the next update repaints.
  void resize(int rows, int columns);
  void invalidate() { known_ = false; }
  // At the end: the cursor at the screen's cursor and shown, the colours reset.
  void finish(const TextScreen& screen);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  const TerminalProfile& profile() const { return profile_; }
  // Off: every change goes through the general difference, even a marquee's frame.
  // For comparing the two.
  void drawWindowsDirectly(bool on) { directWindows_ = on; }

  // The terminal's cursor and colour as the display last left them.
  struct Pen {
    int row = 0;
    int column = 0;
    bool placed = false;      // row and column are known
    int foreground = -1;      // ColorIndex, or -1: not known
    bool background = false;  // black background set
    bool bold = false;        // with the background set: bold is on
  };

  using Row = std::array<Cell, kScreenColumns>;

 private:
  int visibleRows() const;
  int visibleColumns() const;

  void repaint(std::string& out);
  void eraseScreen(std::string& out);
  bool rowShown(const TextScreen& screen, bool everyRow, int row) const;
  void drawChangedRows(const TextScreen& screen, bool everyRow, int changedRows, std::string& out);
  void drawEveryRowCheapest(const TextScreen& screen, bool everyRow);
  bool drawWindow(int row, const TextScreen& screen, std::string& out);
  void updateRow(int row, const Row& want, std::string& out);
  void renderRow(int row, Row& have, const Row& want, Pen& pen, std::string& out) const;
  void moveTo(int row, int column, Pen& pen, std::string& out) const;
  void putCell(const Cell& cell, int column, Pen& pen, std::string& out) const;
  void setForeground(ColorIndex color, Pen& pen, std::string& out) const;
  void setBackground(Pen& pen, std::string& out) const;
  void setPlainColors(Pen& pen, std::string& out) const;
  void resetAttributes(std::string& attributes, Pen& pen) const;
  bool writesCell(int row, int column) const;
  std::string_view expanded(const std::string& capability, int first, int second = 0) const;
  void shift(int row, int at, int count, bool left, Row& have, Pen& pen, std::string& out) const;

  OutputSink& sink_;
  TerminalProfile profile_;
  int rows_;
  int columns_;
  bool known_ = false;  // false: the terminal's content is not known, repaint all
  bool cursorHidden_ = false;
  bool directWindows_ = true;
  Pen pen_;
  std::array<Row, kScreenRows> shown_{};
  std::array<std::uint32_t, kScreenRows> drawnVersions_{};  // the model's row versions shown
  const TextScreen* drawn_ = nullptr;                       // the model those versions belong to
  std::string out_;
  struct Expansion {
    const std::string* capability = nullptr;
    int first = 0;
    int second = 0;
    std::string text;
  };
  static constexpr std::size_t kExpansionSlots = 16;  // for each of the four kinds of expansion kept
  mutable std::array<Expansion, 4 * kExpansionSlots> expansions_{};
};

// Two cells look alike on a terminal when they show the same glyph in the same
// colour; a blank shows only the (always black) background.
constexpr bool looksAlike(const Cell& a, const Cell& b) {
  return a.glyph == b.glyph && (a.glyph == kBlankGlyph || foregroundOf(a.attribute) == foregroundOf(b.attribute));
}
