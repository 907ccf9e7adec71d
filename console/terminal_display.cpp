#include "console/terminal_display.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr int kMaxShift = 8;  // widest character shift tried when a row has moved
// A shift pays off only when enough cells already stand where they must go.
constexpr int kMinShiftedMatches = 6;
constexpr Cell kBlankCell{kBlankGlyph, kInitialAttribute};
// What the terminal shows in a cell it erased in its own background colour: unknown,
// so the cell is always drawn.
constexpr Cell kUnknownCell{0x00, 0xFF};

// Whether the terminal, showing `have`, must be sent `want`.
bool mustDraw(const Cell& have, const Cell& want) {
  return !looksAlike(have, want) || have.attribute == kUnknownCell.attribute;
}

constexpr std::string_view kResetColors = "\x1b[0m";
constexpr std::string_view kEraseRowRest = "\x1b[K";

struct Rgb {
  int red, green, blue;
};
constexpr Rgb kPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void appendCsi(std::string& out, int count, char final) {
  out += "\x1b[";
  if (count != 1) appendNumber(out, count);
  out += final;
}

// The parameters of the SGR that selects a foreground colour.
void appendColorCode(std::string& out, ColorMode mode, ColorIndex color) {
  const int terminal = terminalColorOf(color);
  switch (mode) {
    case ColorMode::kSixteen:
      appendNumber(out, terminal < 8 ? 30 + terminal : 90 + terminal - 8);
      return;
    case ColorMode::kBoldBright:
      out += terminal < 8 ? "22;3" : "1;3";
      appendNumber(out, terminal & 7);
      return;
    case ColorMode::kPcAnsi:
      out += '3';
      appendNumber(out, terminal & 7);
      return;
    case ColorMode::kTrueColor: {
      const Rgb rgb = kPalette[color & 0x0F];
      out += "38;2;";
      appendNumber(out, rgb.red);
      out += ';';
      appendNumber(out, rgb.green);
      out += ';';
      appendNumber(out, rgb.blue);
      return;
    }
    case ColorMode::kMonochrome:
      break;  // bold alone, set by the caller
  }
}

std::string_view backgroundReset(ColorMode mode) {
  switch (mode) {
    case ColorMode::kTrueColor: return "0;48;2;0;0;0";
    case ColorMode::kMonochrome: return "0";
    default: return "0;40";
  }
}

// Modes whose bright colours are bold, turned off only by resetting everything.
bool boldOffOnlyByReset(ColorMode mode) { return mode == ColorMode::kPcAnsi || mode == ColorMode::kMonochrome; }

// The bright colours that a terminal without them shows in bold.
bool showsBold(ColorMode mode, ColorIndex color) {
  if (mode == ColorMode::kMonochrome) return color >= 9;
  return mode == ColorMode::kPcAnsi && terminalColorOf(color) >= 8;
}

// The terminal's own editing of a line, for trying a shift before sending it.
void deleteCharacters(std::vector<Cell>& line, int column, int count) {
  const auto at = line.begin() + (column - 1);
  const int width = static_cast<int>(line.size());
  const int moved = std::max(0, width - (column - 1) - count);
  std::copy(at + count, at + count + moved, at);
  std::fill(at + moved, line.end(), kBlankCell);
}

void insertCharacters(std::vector<Cell>& line, int column, int count) {
  const auto at = line.begin() + (column - 1);
  const int width = static_cast<int>(line.size());
  const int kept = std::max(0, width - (column - 1) - count);
  std::copy_backward(at, at + kept, at + kept + count);
  std::fill(at, at + std::min(count, width - (column - 1)), kBlankCell);
}

bool isBlank(const std::array<TerminalDisplay::Row, kScreenRows>& shown, int rows, int columns) {
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column)
      if (shown[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)].glyph != kBlankGlyph)
        return false;
  return true;
}

}  // namespace

void appendNumber(std::string& out, int value) {
  char digits[12];
  int length = 0;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += '-';
  while (length > 0) out += digits[--length];
}

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The PC-ANSI terminals BBS callers use, by their terminfo descriptions: code page
// 437 glyphs, the eight colours with bright as bold, and only what each describes.
std::optional<TerminalProfile> pcAnsiProfile(std::string_view name) {
  const bool ansi = name == "ansi" || name == "ansi-bbs" || name == "syncterm";
  const bool ansiSys = startsWith(name, "ansi.sys") || startsWith(name, "ansisys");
  const bool pcAnsi = startsWith(name, "pcansi");
  const bool cons25 = startsWith(name, "cons25");
  const bool scoAnsi = startsWith(name, "scoansi");
  if (!ansi && !ansiSys && !pcAnsi && !cons25 && !scoAnsi) return std::nullopt;
  TerminalProfile profile;
  const bool monochrome = endsWith(name, "-m") || endsWith(name, "-mono") || (pcAnsi && endsWith(name, "m"));
  profile.colors = monochrome ? ColorMode::kMonochrome : ColorMode::kPcAnsi;
  // The syscons types for Latin-1 and KOI8-R do not show code page 437.
  const bool otherCodePage = cons25 && (name.find("iso") != std::string_view::npos ||
                                        name.find("l1") != std::string_view::npos || name.find('r') != std::string_view::npos);
  profile.charset = otherCodePage ? Charset::kAscii : Charset::kCp437;
  profile.shiftsCharacters = ansi || cons25 || scoAnsi;  // dch and ich
  profile.movesByCount = ansi || cons25 || scoAnsi;      // cuf and cub
  profile.clearScreen = ansiSys || scoAnsi ? "\x1b[2J" : "\x1b[H\x1b[J";
  profile.hideCursor = scoAnsi ? "\x1b[=14;12C" : "";
  profile.showCursor = scoAnsi ? "\x1b[=10;12C" : "";
  profile.cancelsSequences = false;
  return profile;
}

}  // namespace

TerminalProfile profileFor(const char* term, const char* colorterm, Charset charset) {
  const std::string_view name = term ? term : "";
  if (name == "dumb") {
    TerminalProfile profile;
    profile.placesText = false;
    return profile;
  }
  if (auto profile = pcAnsiProfile(name)) return *profile;
  TerminalProfile profile;
  profile.charset = charset;
  if (name == "linux") {
    profile.colors = ColorMode::kBoldBright;
  } else if (startsWith(name, "vt1")) {
    profile.colors = ColorMode::kMonochrome;
    profile.shiftsCharacters = false;  // the VT100 family has no character insert
  } else if (startsWith(name, "vt2") || startsWith(name, "vt3") || startsWith(name, "vt4") ||
             startsWith(name, "vt5")) {
    profile.colors = ColorMode::kMonochrome;
  }
  const std::string_view truecolor = colorterm ? colorterm : "";
  if (profile.colors != ColorMode::kMonochrome && (truecolor == "truecolor" || truecolor == "24bit"))
    profile.colors = ColorMode::kTrueColor;
  return profile;
}

TerminalDisplay::TerminalDisplay(OutputSink& sink, TerminalProfile profile, int rows, int columns)
    : sink_(sink), profile_(profile), rows_(rows), columns_(columns) {}

int TerminalDisplay::visibleRows() const { return std::clamp(rows_, 0, kScreenRows); }
int TerminalDisplay::visibleColumns() const { return std::clamp(columns_, 0, kScreenColumns); }

void TerminalDisplay::resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  known_ = false;
  cursorHidden_ = false;  // after a stop the cursor was shown
}

void TerminalDisplay::update(const TextScreen& screen) {
  out_.clear();
  if (!cursorHidden_) {
    out_ += profile_.hideCursor;
    cursorHidden_ = true;
  }
  const bool everyRow = !known_ || drawn_ != &screen;
  if (!known_) repaint(out_);
  drawn_ = &screen;
  const auto unchanged = [&](int row) {
    return !everyRow && drawnVersions_[static_cast<std::size_t>(row - 1)] == screen.rowVersion(row);
  };
  int changedRows = 0;
  for (int row = 1; row <= visibleRows(); ++row) changedRows += unchanged(row) ? 0 : 1;
  if (changedRows == 0) {
    // Only the cursor or the colour moved: nothing on the terminal changes.
    if (!out_.empty()) sink_.send(out_);
    return;
  }
  const auto drawChangedRows = [&](std::string& out) {
    Row want;
    for (int row = 1; row <= visibleRows(); ++row) {
      if (unchanged(row)) continue;
      for (int column = 1; column <= kScreenColumns; ++column)
        want[static_cast<std::size_t>(column - 1)] = screen.cell(row, column);
      updateRow(row, want, out);
    }
  };
  if (changedRows == visibleRows() && profile_.erasesInBackground && !isBlank(shown_, visibleRows(), visibleColumns())) {
    // Every row changed, as after a clear: erasing the screen first may be cheaper.
    const auto shown = shown_;
    const Pen pen = pen_;
    std::string rowByRow;
    drawChangedRows(rowByRow);
    const auto rowByRowShown = shown_;
    const Pen rowByRowPen = pen_;
    shown_ = shown;
    pen_ = pen;
    std::string erased;
    eraseScreen(erased);
    drawChangedRows(erased);
    if (rowByRow.size() <= erased.size()) {
      shown_ = rowByRowShown;
      pen_ = rowByRowPen;
      out_ += rowByRow;
    } else {
      out_ += erased;
    }
  } else {
    drawChangedRows(out_);
  }
  for (int row = 1; row <= visibleRows(); ++row)
    drawnVersions_[static_cast<std::size_t>(row - 1)] = screen.rowVersion(row);
  if (!out_.empty()) sink_.send(out_);
}

// Erases the whole terminal in black; afterwards the cursor may be anywhere.
void TerminalDisplay::eraseScreen(std::string& out) {
  setBackground(pen_, out);
  out += profile_.clearScreen;
  pen_.placed = false;
  for (auto& row : shown_) row.fill(kBlankCell);
}

void TerminalDisplay::finish(const TextScreen& screen) {
  out_.clear();
  Pen lost;  // place the cursor absolutely, whatever came before
  const int row = std::clamp(screen.cursorRow(), 1, std::max(rows_, 1));
  const int column = std::clamp(screen.cursorColumn(), 1, std::max(visibleColumns(), 1));
  moveTo(row, column, lost, out_);
  out_ += kResetColors;
  out_ += profile_.showCursor;
  cursorHidden_ = false;
  pen_ = Pen{};
  sink_.send(out_);
}

// Erases the whole terminal in black and forgets what it showed; the rows are then
// drawn from the model like any other change.
void TerminalDisplay::repaint(std::string& out) {
  pen_ = Pen{};
  eraseScreen(out);
  if (!profile_.erasesInBackground) {
    // The erase left the terminal's own background: every blank must be drawn.
    for (auto& row : shown_) row.fill(kUnknownCell);
  }
  known_ = true;
}

void TerminalDisplay::updateRow(int row, const Row& want, std::string& out) {
  Row& have = shown_[static_cast<std::size_t>(row - 1)];
  const int width = visibleColumns();
  const auto differs = [&](int column) {
    const auto index = static_cast<std::size_t>(column - 1);
    return mustDraw(have[index], want[index]);
  };
  int first = 1;
  while (first <= width && !differs(first)) ++first;
  if (first > width) return;
  int last = width;
  while (!differs(last)) --last;

  std::string best;
  Pen bestPen = pen_;
  Row bestRow = have;
  renderRow(row, bestRow, want, bestPen, best);

  // A shift moves everything right of it to the row's end, and a terminal may show
  // the row between two edits: only a row blank right of the change may shift.
  bool blankBeyond = true;
  for (int column = last + 1; column <= width; ++column)
    blankBeyond = blankBeyond && have[static_cast<std::size_t>(column - 1)].glyph == kBlankGlyph &&
                  have[static_cast<std::size_t>(column - 1)].attribute != kUnknownCell.attribute;
  if (profile_.shiftsCharacters && profile_.erasesInBackground && blankBeyond) {
    for (int count = 1; count <= std::min(kMaxShift, last - first); ++count) {
      for (const bool left : {true, false}) {
        int matches = 0;
        for (int column = first; column + count <= last; ++column) {
          const auto index = static_cast<std::size_t>(column - 1);
          const auto shifted = static_cast<std::size_t>(column - 1 + count);
          // Only glyphs that would not need sending again count: blanks are cheap anyway.
          const Cell& moved = left ? have[shifted] : have[index];
          if (moved.glyph != kBlankGlyph && looksAlike(moved, left ? want[index] : want[shifted])) ++matches;
        }
        if (matches < kMinShiftedMatches) continue;
        std::string trial;
        Pen pen = pen_;
        Row shifted = have;
        shift(row, first, count, left, shifted, pen, trial);
        if (trial.empty() || trial.size() >= best.size()) continue;
        renderRow(row, shifted, want, pen, trial);
        if (trial.size() < best.size()) {
          best = std::move(trial);
          bestPen = pen;
          bestRow = shifted;
        }
      }
    }
  }
  out += best;
  pen_ = bestPen;
  have = bestRow;
}

// Writes the cells of `want` that `have` does not show, moving over unchanged
// stretches or rewriting them, whichever is shorter.
void TerminalDisplay::renderRow(int row, Row& have, const Row& want, Pen& pen, std::string& out) const {
  const int width = visibleColumns();
  const auto index = [](int column) { return static_cast<std::size_t>(column - 1); };
  const auto differs = [&](int column) {
    return mustDraw(have[index(column)], want[index(column)]);
  };
  int blankFrom = width + 1;  // want holds only blanks from this column on
  while (blankFrom > 1 && want[index(blankFrom - 1)].glyph == kBlankGlyph) --blankFrom;

  for (int column = 1; column <= width; ++column) {
    if (!differs(column)) continue;
    if (column >= blankFrom && profile_.erasesInBackground) {
      int changed = 0;
      for (int rest = column; rest <= width; ++rest) changed += differs(rest) ? 1 : 0;
      if (changed > static_cast<int>(kEraseRowRest.size())) {
        moveTo(row, column, pen, out);
        setBackground(pen, out);
        out += kEraseRowRest;
        for (int rest = column; rest <= width; ++rest) have[index(rest)] = want[index(rest)];
        return;
      }
    }
    if (pen.placed && pen.row == row && pen.column < column) {
      // Rewriting a short unchanged stretch can be cheaper than moving over it.
      std::string move;
      Pen moved = pen;
      moveTo(row, column, moved, move);
      std::string rewrite;
      Pen rewritten = pen;
      for (int gap = pen.column; gap < column && rewrite.size() <= move.size(); ++gap)
        putCell(want[index(gap)], gap, rewritten, rewrite);
      if (rewrite.size() < move.size()) {
        out += rewrite;
        pen = rewritten;
      }
    }
    moveTo(row, column, pen, out);
    putCell(want[index(column)], column, pen, out);
    have[index(column)] = want[index(column)];
  }
}

void TerminalDisplay::moveTo(int row, int column, Pen& pen, std::string& out) const {
  if (pen.placed && pen.row == row && pen.column == column) return;
  std::string absolute = "\x1b[";
  appendNumber(absolute, row);
  if (column != 1) {
    absolute += ';';
    appendNumber(absolute, column);
  }
  absolute += 'H';
  std::string relative;
  if (pen.placed && pen.row == row) {
    const int distance = column - pen.column;
    if (distance == -1)
      relative = "\b";
    else if (profile_.movesByCount || distance == 1)
      appendCsi(relative, distance < 0 ? -distance : distance, distance < 0 ? 'D' : 'C');
  }
  out += !relative.empty() && relative.size() < absolute.size() ? relative : absolute;
  pen.row = row;
  pen.column = column;
  pen.placed = true;
}

void TerminalDisplay::putCell(const Cell& cell, int column, Pen& pen, std::string& out) const {
  if (cell.glyph == kBlankGlyph)
    setBackground(pen, out);
  else
    setForeground(foregroundOf(cell.attribute), pen, out);
  out += glyphBytes(profile_.charset, cell.glyph);
  pen.column = column + 1;
  // After the terminal's last column the cursor waits to wrap: place it afresh.
  if (column >= columns_) pen.placed = false;
}

void TerminalDisplay::setForeground(ColorIndex color, Pen& pen, std::string& out) const {
  if (pen.background && pen.foreground == color) return;
  const ColorMode mode = profile_.colors;
  const bool bold = showsBold(mode, color);
  std::string codes;
  if (!pen.background || (boldOffOnlyByReset(mode) && pen.bold && !bold)) {
    codes += backgroundReset(mode);
    pen.bold = false;
  }
  if (bold && !pen.bold) {
    if (!codes.empty()) codes += ';';
    codes += '1';
    pen.bold = true;
  }
  std::string colorCode;
  appendColorCode(colorCode, mode, color);
  if (!colorCode.empty()) {
    if (!codes.empty()) codes += ';';
    codes += colorCode;
  }
  if (!codes.empty()) {
    out += "\x1b[";
    out += codes;
    out += 'm';
  }
  pen.foreground = color;
  pen.background = true;
}

void TerminalDisplay::setBackground(Pen& pen, std::string& out) const {
  if (pen.background) return;
  out += "\x1b[";
  out += backgroundReset(profile_.colors);
  out += 'm';
  pen.foreground = -1;
  pen.background = true;
  pen.bold = false;
}

// The row's cells from `at` on moved `count` columns: to the left, delete them at
// `at`; to the right, insert blanks there. Everything right of the change is blank,
// so nothing else moves. The terminal's own editing is tried on a copy of the line
// first; a shift that would leave glyphs beyond the grid is no candidate, and
// leaves `out` empty.
void TerminalDisplay::shift(int row, int at, int count, bool left, Row& have, Pen& pen, std::string& out) const {
  std::vector<Cell> line(static_cast<std::size_t>(columns_), kBlankCell);
  std::copy(have.begin(), have.begin() + visibleColumns(), line.begin());
  setBackground(pen, out);
  moveTo(row, at, pen, out);
  appendCsi(out, count, left ? 'P' : '@');
  if (left)
    deleteCharacters(line, at, count);
  else
    insertCharacters(line, at, count);
  for (std::size_t column = kScreenColumns; column < line.size(); ++column)
    if (line[column].glyph != kBlankGlyph) {
      out.clear();
      return;
    }
  std::copy(line.begin(), line.begin() + visibleColumns(), have.begin());
}
