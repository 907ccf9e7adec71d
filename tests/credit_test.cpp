#include <gtest/gtest.h>

#include "advert/credit.h"
#include "tests/recording_console.h"

namespace {

using Kind = ConsoleCall::Kind;

class Credit : public testing::TestWithParam<ColorIndex> {};

TEST_P(Credit, FadesInOnAFullyClearedScreen) {
  RecordingConsole console;
  console.locate(20, 16);
  console.write("left over from the marquee");
  console.setColor(GetParam());  // 12 after a frame, 8 if the marquee ended at once
  console.waitingKeys = {kEscapeKey, characterKey('a')};
  console.calls.clear();
  showCredit(console);

  std::vector<ConsoleCall> expected = {{Kind::kClear, 0, 0, {}}};
  for (const int shade : {8, 7, 15}) {
    expected.push_back({Kind::kSetColor, shade, 0, {}});
    expected.push_back({Kind::kLocate, 1, 1, {}});
    expected.push_back({Kind::kWriteLine, 0, 0, std::string(CreditLine)});
    expected.push_back({Kind::kPause, 0, 0, {}});
  }
  EXPECT_EQ(console.calls, expected);
  EXPECT_EQ(console.waitingKeys.size(), 2u);  // it reads no key

  const TextScreen& screen = console.screen;
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column) {
      if (row == 1 && column <= 34)
        ASSERT_EQ(screen.cell(row, column), (Cell{static_cast<std::uint8_t>(CreditLine[static_cast<std::size_t>(column - 1)]), 0x0F}));
      else
        ASSERT_EQ(screen.cell(row, column), (Cell{' ', attributeOf(GetParam())})) << row << "," << column;
    }
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(screen.attribute(), 0x0F);
}

INSTANTIATE_TEST_SUITE_P(AfterTheMarquee, Credit, testing::Values(ColorIndex{12}, ColorIndex{8}));

}  // namespace
