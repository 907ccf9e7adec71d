#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "console/text_screen.h"
#include "tests/printers.h"

namespace {

struct ExpectedCell {
  int row;
  int column;
  char glyph;
  std::uint8_t attribute;
};

struct ScreenCase {
  const char* name;
  std::function<void(TextScreen&)> operations;
  int cursorRow;
  int cursorColumn;
  std::vector<ExpectedCell> cells;
};

// Fills row `row` with a recognisable text so that scrolling can be followed.
void markRow(TextScreen& screen, int row, char mark) {
  screen.locate(row, 1);
  screen.write(std::string(1, mark));
}

const std::string k52(52, 'x');

// clang-format off
const ScreenCase kScreenCases[] = {
    {"WriteAdvancesCursor", [](TextScreen& s) { s.write("abc"); }, 1, 4,
     {{1, 1, 'a', 0x07}, {1, 3, 'c', 0x07}, {1, 4, ' ', 0x07}}},
    {"WriteEndingInColumn80LeavesCursorPastTheRow",
     [](TextScreen& s) { s.locate(5, 71); s.write("0123456789"); }, 5, 81,
     {{5, 80, '9', 0x07}, {6, 1, ' ', 0x07}}},
    {"OneByteAfterColumn80GoesToNextRow",
     [](TextScreen& s) { s.locate(5, 71); s.write("0123456789"); s.write("z"); }, 6, 2,
     {{5, 80, '9', 0x07}, {6, 1, 'z', 0x07}}},
    {"EmptyLineAfterColumn80MovesDownOneRowOnly",
     [](TextScreen& s) { s.locate(5, 71); s.write("0123456789"); s.writeLine(""); }, 6, 1, {}},
    {"TextLongerThanRestStartsOnNextRow",
     [](TextScreen& s) { s.locate(3, 75); s.write("0123456789"); }, 4, 11,
     {{3, 75, ' ', 0x07}, {4, 1, '0', 0x07}, {4, 10, '9', 0x07}}},
    {"TextFromColumn1RunsOnPastColumn80", [](TextScreen& s) { s.locate(3, 1); s.write(std::string(85, 'q')); },
     4, 6, {{3, 1, 'q', 0x07}, {3, 80, 'q', 0x07}, {4, 5, 'q', 0x07}, {4, 6, ' ', 0x07}}},
    {"EmptyTextAlwaysFits", [](TextScreen& s) { s.locate(3, 80); s.write("x"); s.write(""); }, 3, 81, {}},
    {"EmptyWriteLineChangesNoCell", [](TextScreen& s) { s.setColor(12); s.locate(7, 9); s.writeLine(""); }, 8, 1,
     {{7, 9, ' ', 0x07}, {8, 1, ' ', 0x07}}},
    {"LocateThenWriteLineOf52", [](TextScreen& s) { s.locate(20, 16); s.setColor(12); s.writeLine(k52); }, 21, 1,
     {{20, 15, ' ', 0x07}, {20, 16, 'x', 0x0C}, {20, 67, 'x', 0x0C}, {20, 68, ' ', 0x07}}},
    {"SetColorChangesOnlyLaterWrites", [](TextScreen& s) { s.write("a"); s.setColor(15); s.write("b"); }, 1, 3,
     {{1, 1, 'a', 0x07}, {1, 2, 'b', 0x0F}}},
    {"ClearUsesCurrentAttributeEverywhere", [](TextScreen& s) { s.write("junk"); s.locate(25, 80); s.write("z");
                                                                 s.setColor(12); s.clear(); }, 1, 1,
     {{1, 1, ' ', 0x0C}, {13, 40, ' ', 0x0C}, {25, 1, ' ', 0x0C}, {25, 80, ' ', 0x0C}}},
    {"LineEndOnRow24ScrollsRows1To24",
     [](TextScreen& s) { markRow(s, 1, 'A'); markRow(s, 2, 'B'); markRow(s, 24, 'Y'); markRow(s, 25, 'Z');
                         s.setColor(8); s.locate(24, 5); s.writeLine(""); }, 24, 1,
     {{1, 1, 'B', 0x07}, {23, 1, 'Y', 0x07}, {24, 1, ' ', 0x08}, {24, 80, ' ', 0x08}, {25, 1, 'Z', 0x07}}},
    {"LineEndOnRow25ScrollsAndLeavesRow25",
     [](TextScreen& s) { markRow(s, 2, 'B'); markRow(s, 25, 'Z'); s.locate(25, 3); s.writeLine(""); }, 24, 1,
     {{1, 1, 'B', 0x07}, {25, 1, 'Z', 0x07}}},
    {"WritePastRow24EndScrolls", [](TextScreen& s) { markRow(s, 2, 'B'); s.locate(24, 80); s.write("1"); s.write("2"); }, 24, 2,
     {{1, 1, 'B', 0x07}, {23, 80, '1', 0x07}, {24, 1, '2', 0x07}}},
    {"LocateOutsideTheGridGoesToItsEdge", [](TextScreen& s) { s.locate(99, 0); s.write("e"); }, 25, 2,
     {{25, 1, 'e', 0x07}}},
    {"LocateBeyondTheLastColumn", [](TextScreen& s) { s.locate(3, 200); s.write("f"); }, 3, 81,
     {{3, 80, 'f', 0x07}, {4, 1, ' ', 0x07}}},
    {"HighBytesStoredAsTheyAre", [](TextScreen& s) { s.write("\xF9\xFA\xFD"); }, 1, 4,
     {{1, 1, '\xF9', 0x07}, {1, 2, '\xFA', 0x07}, {1, 3, '\xFD', 0x07}}},
};
// clang-format on

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

class ScreenRules : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenRules, LeavesCursorAndCells) {
  const ScreenCase& c = GetParam();
  TextScreen screen;
  c.operations(screen);
  EXPECT_EQ(screen.cursorRow(), c.cursorRow);
  EXPECT_EQ(screen.cursorColumn(), c.cursorColumn);
  for (const ExpectedCell& cell : c.cells) {
    EXPECT_EQ(screen.cell(cell.row, cell.column).glyph, static_cast<std::uint8_t>(cell.glyph))
        << "row " << cell.row << " column " << cell.column;
    EXPECT_EQ(screen.cell(cell.row, cell.column).attribute, cell.attribute)
        << "row " << cell.row << " column " << cell.column;
  }
}

INSTANTIATE_TEST_SUITE_P(TextScreen, ScreenRules, testing::ValuesIn(kScreenCases),
                         [](const testing::TestParamInfo<ScreenCase>& test) { return test.param.name; });

TEST(TextScreen, StartsBlankInTheInitialAttributeWithCursorHome) {
  TextScreen screen;
  EXPECT_EQ(screen.attribute(), kInitialAttribute);
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(screen.cell(25, 80), (Cell{' ', 0x07}));
}

TEST(TextScreen, ClearKeepsTheCurrentColour) {
  TextScreen screen;
  screen.setColor(12);
  screen.clear();
  EXPECT_EQ(screen.attribute(), 0x0C);
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column)
      ASSERT_EQ(screen.cell(row, column), (Cell{' ', 0x0C})) << row << "," << column;
}

}  // namespace
