#include "console/screen/terminal_display.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "console/description/terminal_spelling.h"
#include "console/description/terminfo_parameters.h"

namespace {

constexpr int kMaxShift = 8;  // widest character shift tried when a row has moved
// A shift pays off only when enough cells already stand where they must go.
constexpr int kMinShiftedMatches = 6;
constexpr Cell kBlankCell{kBlankGlyph, kInitialAttribute};
// What the terminal shows in a cell it erased in its own background colour: unknown,
// so the cell is always drawn.
constexpr Cell kUnknownCell{0x00, 0xFF};
// The longest unchanged stretch inside a window that is rewritten rather than moved
// over: a move costs three bytes at least.
constexpr int kLongestRewrittenStretch = 3;

// Whether the terminal, showing `have`, must be sent `want`.
bool mustDraw(const Cell& have, const Cell& want) {
  return !looksAlike(have, want) || have.attribute == kUnknownCell.attribute;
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
      if (shown[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)].glyph != kBlankGlyph) return false;
  return true;
}

}  // namespace

TerminalDisplay::TerminalDisplay(OutputSink& sink, TerminalProfile profile, int rows, int columns)
    : sink_(sink), profile_(std::move(profile)), rows_(rows), columns_(columns) {}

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
  // Each frame places the cursor afresh: anything else may have moved it since.
  pen_.placed = false;
  const bool everyRow = !known_ || drawn_ != &screen;
  if (!known_) repaint(out_);
  drawn_ = &screen;
  const int rows = visibleRows();
  int changedRows = 0;
  for (int row = 1; row <= rows; ++row) changedRows += rowShown(screen, everyRow, row) ? 0 : 1;
  if (changedRows == 0) {
    // Only the cursor or the colour moved: nothing on the terminal changes.
    if (!out_.empty()) sink_.send(out_);
    return;
  }
  if (changedRows == rows && profile_.erasesInBackground && !profile_.clearScreen.empty() &&
      !isBlank(shown_, rows, visibleColumns()))
    drawEveryRowCheapest(screen, everyRow);
  else
    drawChangedRows(screen, everyRow, changedRows, out_);
  for (int row = 1; row <= rows; ++row) drawnVersions_[static_cast<std::size_t>(row - 1)] = screen.rowVersion(row);
  if (!out_.empty()) sink_.send(out_);
}

// Whether the terminal shows the model's row as it is now.
bool TerminalDisplay::rowShown(const TextScreen& screen, bool everyRow, int row) const {
  return !everyRow && drawnVersions_[static_cast<std::size_t>(row - 1)] == screen.rowVersion(row);
}

// Every frame leaves the cursor on the same cell, the model's cursor, so that a
// cursor that cannot be hidden stands still.
void TerminalDisplay::drawChangedRows(const TextScreen& screen, bool everyRow, int changedRows, std::string& out) {
  const int rows = visibleRows();
  const int parkRow = std::clamp(screen.cursorRow(), 1, std::max(rows_, 1));
  const int parkColumn = std::clamp(screen.cursorColumn(), 1, std::max(visibleColumns(), 1));
  Row want;
  for (int row = 1; row <= rows; ++row) {
    if (rowShown(screen, everyRow, row)) continue;
    if (changedRows == 1 && directWindows_ && drawWindow(row, screen, out)) continue;
    for (int column = 1; column <= kScreenColumns; ++column)
      want[static_cast<std::size_t>(column - 1)] = screen.cell(row, column);
    updateRow(row, want, out);
  }
  moveTo(parkRow, parkColumn, pen_, out);
}

// Every row changed, as after a clear: erasing the screen first may be cheaper. Out
// of update's way, so that its copies of the screen do not put every frame's stack
// pages further down.
[[gnu::noinline]] void TerminalDisplay::drawEveryRowCheapest(const TextScreen& screen, bool everyRow) {
  const int rows = visibleRows();
  const auto shown = shown_;
  const Pen pen = pen_;
  std::string rowByRow;
  drawChangedRows(screen, everyRow, rows, rowByRow);
  const auto rowByRowShown = shown_;
  const Pen rowByRowPen = pen_;
  shown_ = shown;
  pen_ = pen;
  std::string erased;
  eraseScreen(erased);
  drawChangedRows(screen, everyRow, rows, erased);
  if (rowByRow.size() <= erased.size()) {
    shown_ = rowByRowShown;
    pen_ = rowByRowPen;
    out_ += rowByRow;
  } else {
    out_ += erased;
  }
}

// Erases the whole terminal in black, in the plain colours so that the erased cells
// carry no colour of before; afterwards the cursor may be anywhere.
void TerminalDisplay::eraseScreen(std::string& out) {
  setPlainColors(pen_, out);
  out += profile_.clearScreen;
  pen_.placed = profile_.spelling.clearHomesCursor;
  pen_.row = pen_.column = 1;
  // A terminal without a clear shows what it showed: every cell is drawn.
  for (auto& row : shown_) row.fill(profile_.clearScreen.empty() ? kUnknownCell : kBlankCell);
}

void TerminalDisplay::finish(const TextScreen& screen) {
  out_.clear();
  Pen lost;  // place the cursor absolutely, whatever came before
  const int row = std::clamp(screen.cursorRow(), 1, std::max(rows_, 1));
  const int column = std::clamp(screen.cursorColumn(), 1, std::max(visibleColumns(), 1));
  moveTo(row, column, lost, out_);
  out_ += profile_.resetAttributes;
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

// The direct path for what a marquee frame is: one row changed in a window that
// something drawn stays right of, so that neither an erase to the row's end nor a
// shift could serve. The window goes out in one run from its first changed cell to
// its last, short unchanged stretches rewritten. False, with nothing sent, when the
// row is not such a window: the general difference draws it.
bool TerminalDisplay::drawWindow(int row, const TextScreen& screen, std::string& out) {
  Row& have = shown_[static_cast<std::size_t>(row - 1)];
  const Cell* want = &screen.cell(row, 1);
  const auto width = static_cast<std::size_t>(visibleColumns());
  // One look at each cell: where the changes begin and end, where the window ends,
  // and whether an unchanged stretch between two changes is too long to rewrite.
  std::size_t first = width;
  std::size_t last = 0;
  std::size_t beyond = width;  // the first non-blank cell right of the last change
  int stretch = 0;
  bool longStretch = false;
  for (std::size_t column = 0; column < width; ++column) {
    if (mustDraw(have[column], want[column])) {
      if (first == width)
        first = column;
      else if (stretch > kLongestRewrittenStretch)
        longStretch = true;
      last = column;
      beyond = width;
      stretch = 0;
    } else {
      ++stretch;
      if (beyond == width && want[column].glyph != kBlankGlyph) beyond = column;
    }
  }
  if (first == width) return true;
  if (beyond == width || longStretch) return false;
  moveTo(row, static_cast<int>(first) + 1, pen_, out);
  for (std::size_t column = first; column <= last; ++column) {
    const Cell& cell = want[column];
    const bool blank = cell.glyph == kBlankGlyph;
    const ColorIndex color = foregroundOf(cell.attribute);
    if (!pen_.background || (!blank && pen_.foreground != color)) {
      if (blank)
        setBackground(pen_, out);
      else
        setForeground(color, pen_, out);
    }
    const GlyphSpelling& glyph = profile_.spelling.glyphs[cell.glyph];
    if (glyph.size == 1)
      out += glyph.bytes[0];  // most glyphs: no copy called for one byte
    else
      out.append(glyph.bytes.data(), glyph.size);
    have[column] = cell;
  }
  pen_.column = static_cast<int>(last) + 2;  // short of the row's last column: no wrap is pending
  return true;
}

// Writes the cells of `want` that `have` does not show, moving over unchanged
// stretches or rewriting them, whichever is shorter.
void TerminalDisplay::renderRow(int row, Row& have, const Row& want, Pen& pen, std::string& out) const {
  const int width = visibleColumns();
  const auto index = [](int column) { return static_cast<std::size_t>(column - 1); };
  const auto differs = [&](int column) { return mustDraw(have[index(column)], want[index(column)]); };
  int blankFrom = width + 1;  // want holds only blanks from this column on
  while (blankFrom > 1 && want[index(blankFrom - 1)].glyph == kBlankGlyph) --blankFrom;

  for (int column = 1; column <= width; ++column) {
    if (!differs(column) || !writesCell(row, column)) continue;
    if (column >= blankFrom && profile_.erasesInBackground) {
      int changed = 0;
      for (int rest = column; rest <= width; ++rest) changed += differs(rest) ? 1 : 0;
      if (!profile_.eraseLine.empty() && changed > static_cast<int>(profile_.eraseLine.size())) {
        moveTo(row, column, pen, out);
        setBackground(pen, out);
        out += profile_.eraseLine;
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

// The capability expanded for these parameters; empty when it is absent or does not
// expand. The moves of a frame repeat from frame to frame: the last expansions are
// kept, the cursor address and each relative move in slots of their own (the shifts
// share theirs), so that one move's expansion stays while another's is looked up.
std::string_view TerminalDisplay::expanded(const std::string& capability, int first, int second) const {
  if (capability.empty()) return {};
  const std::size_t region = &capability == &profile_.cursorAddress ? 0
                             : &capability == &profile_.cursorRight ? 1
                             : &capability == &profile_.cursorLeft  ? 2
                                                                    : 3;
  const std::size_t slot =
      region * kExpansionSlots +
      (static_cast<std::size_t>(first) * 31 + static_cast<std::size_t>(second) * 131) % kExpansionSlots;
  Expansion& kept = expansions_[slot];
  if (kept.capability != &capability || kept.first != first || kept.second != second) {
    const auto expansion = expandTerminfo(capability, {first, second});
    kept = {&capability, first, second, expansion.value_or("")};
  }
  return kept.text;
}

void TerminalDisplay::moveTo(int row, int column, Pen& pen, std::string& out) const {
  if (pen.placed && pen.row == row && pen.column == column) return;
  // The shortest of the moves the terminal has, each looked at where it is kept or
  // spelled.
  const TerminalSpelling& spelled = profile_.spelling;
  char address[kLongestAnsiMove];
  std::string_view best =
      spelled.ansiAddress ? ansiMove(address, 'H', row, column) : expanded(profile_.cursorAddress, row - 1, column - 1);
  const auto consider = [&best](std::string_view candidate) {
    if (!candidate.empty() && candidate.size() < best.size()) best = candidate;
  };
  if (row == 1 && column == 1) consider(profile_.cursorHome);
  char relative[kLongestAnsiMove];
  if (pen.placed && pen.row == row) {
    const int distance = column - pen.column;
    if (distance == 1) consider(profile_.cursorRightOne);
    if (distance == -1) consider(profile_.cursorLeftOne);
    const bool right = distance > 0;
    const int count = right ? distance : -distance;
    if (profile_.movesByCount && (right ? spelled.ansiRight : spelled.ansiLeft))
      consider(ansiMove(relative, right ? 'C' : 'D', count));
    else if (profile_.movesByCount)
      consider(expanded(right ? profile_.cursorRight : profile_.cursorLeft, count));
  }
  // To the start of the next row, which is never the last: no scroll can come of it.
  const std::string& back = profile_.carriageReturn;
  const std::string& down = profile_.cursorDown;
  if (pen.placed && column == 1 && row == pen.row + 1 && !back.empty() && !down.empty() &&
      back.size() + down.size() < best.size()) {
    out += back;
    out += down;
  } else {
    out += best;
  }
  pen.row = row;
  pen.column = column;
  pen.placed = true;
}

void TerminalDisplay::putCell(const Cell& cell, int column, Pen& pen, std::string& out) const {
  if (cell.glyph == kBlankGlyph)
    setBackground(pen, out);
  else
    setForeground(foregroundOf(cell.attribute), pen, out);
  out += profile_.spelling.glyphs[cell.glyph].view();
  pen.column = column + 1;
  // After the terminal's last column the cursor waits to wrap: place it afresh.
  if (column >= columns_) pen.placed = false;
}

// Whether the display may write the cell: not the terminal's last one, where a
// terminal that wraps at once (am without xenl) would scroll.
bool TerminalDisplay::writesCell(int row, int column) const {
  return !(profile_.autoMargins && !profile_.wrapsLate && row >= rows_ && column >= columns_);
}

// Every attribute off, then the black background.
void TerminalDisplay::resetAttributes(std::string& attributes, Pen& pen) const {
  addAttribute(attributes, profile_.spelling.plainColors, profile_.combinesSgr);
  pen.foreground = -1;
  pen.background = true;
  pen.bold = false;
}

void TerminalDisplay::setForeground(ColorIndex color, Pen& pen, std::string& out) const {
  if (pen.background && pen.foreground == color) return;
  std::string attributes;
  addForeground(profile_, color, pen.background, pen.bold, attributes);
  out += attributes;
  pen.foreground = color;
  pen.background = true;
}

void TerminalDisplay::setBackground(Pen& pen, std::string& out) const {
  if (pen.background) return;
  std::string attributes;
  resetAttributes(attributes, pen);
  out += attributes;
}

// No foreground colour and no bold: what an erase leaves in the cells it clears.
void TerminalDisplay::setPlainColors(Pen& pen, std::string& out) const {
  if (pen.background && pen.foreground == -1 && !pen.bold) return;
  std::string attributes;
  resetAttributes(attributes, pen);
  out += attributes;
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
  const std::string& one = left ? profile_.deleteCharacter : profile_.insertCharacter;
  if (count == 1 && !one.empty()) {
    out += one;
  } else {
    const std::string_view several = expanded(left ? profile_.deleteCharacters : profile_.insertCharacters, count);
    if (several.empty()) {
      out.clear();
      return;
    }
    out += several;
  }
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
