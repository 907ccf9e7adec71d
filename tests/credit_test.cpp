#include <gtest/gtest.h>

#include "advert/credit.h"
#include "tests/recording_console.h"

namespace {

using Kind = ConsoleCall::Kind;

// The words the credit must show, written out here rather than taken from the
// program, so that any change to them is seen.
constexpr std::string_view kCreditWords = "artwork & coding by Quillfen [zof]";

// The colour the marquee left current when Escape came.
struct MarqueeEnd {
  const char* name;
  ColorIndex color;
};

void PrintTo(const MarqueeEnd& end, std::ostream* out) { *out << end.name; }

const MarqueeEnd kMarqueeEnds[] = {
    {"AfterAFrame", 12},
    {"AtTheFirstPoll", 8},
};

class Credit : public testing::TestWithParam<MarqueeEnd> {};

TEST_P(Credit, FadesInOnAFullyClearedScreen) {
  const ColorIndex left = GetParam().color;
  RecordingConsole console;
  console.locate(20, 16);
  console.write("left over from the marquee");
  console.setColor(left);
  console.waitingKeys = {kEscapeKey, characterKey('a')};
  console.calls.clear();
  showCredit(console);

  std::vector<ConsoleCall> expected = {{Kind::kClear, 0, 0, {}}};
  for (const int shade : {8, 7, 15}) {
    expected.push_back({Kind::kSetColor, shade, 0, {}});
    expected.push_back({Kind::kLocate, 1, 1, {}});
    expected.push_back({Kind::kWriteLine, 0, 0, std::string(kCreditWords)});
    expected.push_back({Kind::kPause, 0, 0, {}});
  }
  EXPECT_EQ(console.calls, expected);
  EXPECT_EQ(console.waitingKeys.size(), 2u);  // it reads no key

  const TextScreen& screen = console.screen;
  const int creditEnd = static_cast<int>(kCreditWords.size());
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column) {
      if (row == 1 && column <= creditEnd)
        ASSERT_EQ(screen.cell(row, column),
                  (Cell{static_cast<std::uint8_t>(kCreditWords[static_cast<std::size_t>(column - 1)]), 0x0F}))
            << row << "," << column;
      else
        ASSERT_EQ(screen.cell(row, column), (Cell{' ', attributeOf(left)})) << row << "," << column;
    }
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(screen.attribute(), 0x0F);
}

INSTANTIATE_TEST_SUITE_P(AfterTheMarquee, Credit, testing::ValuesIn(kMarqueeEnds),
                         [](const testing::TestParamInfo<MarqueeEnd>& test) { return std::string(test.param.name); });

}  // namespace
