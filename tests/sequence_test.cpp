#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/sequence.h"
#include "tests/recording_console.h"

namespace {

using Kind = ConsoleCall::Kind;

TEST(Sequence, EscapeTypedDuringTheTitleEndsTheMarqueeAtItsFirstPoll) {
  RecordingConsole console;
  console.waitingKeys = {kEscapeKey};
  EXPECT_THROW(runAdvert(console), ProgramEnded);
  const auto& calls = console.calls;
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0].kind, Kind::kClear);
  EXPECT_EQ(calls[1], (ConsoleCall{Kind::kSetColor, 8, 0, {}}));
  for (int i = 2; i < 5; ++i) EXPECT_EQ(calls[static_cast<std::size_t>(i)], (ConsoleCall{Kind::kWriteLine, 0, 0, ""}));
  EXPECT_EQ(countCalls(calls, Kind::kPollKey), 1);
  EXPECT_EQ(countCalls(calls, Kind::kPause), 3);  // the credit's three shades only

  const TextScreen& screen = console.screen;
  for (int column = 1; column <= 34; ++column) EXPECT_EQ(screen.cell(1, column).attribute, 0x0F);
  EXPECT_EQ(screen.cell(2, 1), (Cell{' ', 0x08}));  // cleared in the colour the marquee left
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(Sequence, TitleStandsCompleteBeforeTheOrnaments) {
  RecordingConsole console;
  console.waitingKeys = {kEscapeKey};
  EXPECT_THROW(runAdvert(console), ProgramEnded);
  // The first locate is the first ornament's; before it come only the title's calls.
  std::size_t firstLocate = 0;
  while (console.calls[firstLocate].kind != Kind::kLocate) ++firstLocate;
  EXPECT_EQ(firstLocate, 2u + 3 + 76 + 76 + 14 + 2);
  EXPECT_EQ(countCalls({console.calls.begin(), console.calls.begin() + static_cast<long>(firstLocate)}, Kind::kPause),
            0);
}

}  // namespace
