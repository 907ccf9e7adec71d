// Draws the TextScreen on a terminal: keeps a copy of what the terminal shows and,
// after each operation, sends only the difference, in one write.
#pragma once

#include <array>
#include <string>

#include "console/glyphs.h"
#include "console/output_sink.h"
#include "console/text_screen.h"

enum class ColorMode {
  kSixteen,    // SGR 30-37 and 90-97
  kBoldBright, // SGR 30-37, bright forms by bold (1, 22), for terminals without 90-97
  kPcAnsi,     // SGR 0, 1, 30-37 and 40-47 only, bright forms by bold, as ANSI.SYS
  kTrueColor,  // the exact palette, SGR 38;2;r;g;b
  kMonochrome, // no colour, SGR 0 and 1 only: the bright colours in bold
};

// What the terminal type can do, settled once at the start.
struct TerminalProfile {
  bool placesText = true;  // false: a terminal without cursor addressing gets plain text
  ColorMode colors = ColorMode::kSixteen;
  Charset charset = Charset::kUtf8;
  bool shiftsCharacters = true;    // CSI n P and CSI n @ move the rest of the row
  bool erasesInBackground = true;  // erasing fills with the current background colour
  bool movesByCount = true;        // CSI n C and CSI n D; else only CUP, CSI C and BS
  std::string_view clearScreen = "\x1b[2J";
  std::string_view hideCursor = "\x1b[?25l";  // both empty: the cursor cannot be hidden
  std::string_view showCursor = "\x1b[?25h";
  bool cancelsSequences = true;  // CAN ends a cut-short sequence (a PC-ANSI terminal shows it)
};

// The profile for these TERM and COLORTERM values and the locale's charset. A TERM
// that names no known family gets the xterm-like default.
TerminalProfile profileFor(const char* term, const char* colorterm, Charset charset);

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
  void updateRow(int row, const Row& want, std::string& out);
  void renderRow(int row, Row& have, const Row& want, Pen& pen, std::string& out) const;
  void moveTo(int row, int column, Pen& pen, std::string& out) const;
  void putCell(const Cell& cell, int column, Pen& pen, std::string& out) const;
  void setForeground(ColorIndex color, Pen& pen, std::string& out) const;
  void setBackground(Pen& pen, std::string& out) const;
  void shift(int row, int at, int count, bool left, Row& have, Pen& pen, std::string& out) const;

  OutputSink& sink_;
  TerminalProfile profile_;
  int rows_;
  int columns_;
  bool known_ = false;  // false: the terminal's content is not known, repaint all
  bool cursorHidden_ = false;
  Pen pen_;
  std::array<Row, kScreenRows> shown_{};
  std::array<std::uint32_t, kScreenRows> drawnVersions_{};  // the model's row versions shown
  const TextScreen* drawn_ = nullptr;                       // the model those versions belong to
  std::string out_;
};

// Two cells look alike on a terminal when they show the same glyph in the same
// colour; a blank shows only the (always black) background.
constexpr bool looksAlike(const Cell& a, const Cell& b) {
  return a.glyph == b.glyph && (a.glyph == kBlankGlyph || foregroundOf(a.attribute) == foregroundOf(b.attribute));
}

// The terminal's colour number (0-7, 8-15 bright) of a PC colour: bits 0 and 2 swap.
constexpr int terminalColorOf(ColorIndex color) {
  return (color & 0x0A) | ((color & 1) << 2) | ((color >> 2) & 1);
}

void appendNumber(std::string& out, int value);
