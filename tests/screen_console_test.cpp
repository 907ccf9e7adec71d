// Holding frames back on a busy line: what changes meanwhile waits in the model and
// goes out whole once the line is free; the end sends everything.
#include <gtest/gtest.h>

#include "console/description/terminal_description.h"
#include "console/screen/screen_console.h"
#include "tests/display_harness.h"

namespace {

struct FakeGauge final : LineGauge {
  std::size_t waiting() override { return queued; }
  std::size_t queued = 0;
};

class PacedConsole final : public ScreenConsole {
 public:
  KeyCode pollKey() override { return kNoKey; }
  void pause(float) override { flush(); }

 protected:
  void finishProgram() override {}
};

struct PacedFixture : ::testing::Test {
  PacedFixture() {
    console.showOn(sink, describe("xterm", nullptr, Charset::kUtf8), kScreenRows, kScreenColumns);
    console.paceBy(gauge);
  }
  void frame(const char* text) {
    console.locate(20, 16);
    console.write(text);
    console.pause(0.1f);
  }
  VtermScreen terminal{kScreenRows, kScreenColumns};
  VtermSink sink{terminal};
  FakeGauge gauge;
  PacedConsole console;
};

TEST_F(PacedFixture, AFrameWaitsWhileTheLineIsBusyAndTheLatestGoesOutWhole) {
  frame("first");
  ASSERT_EQ(sink.writes, 1);
  gauge.queued = kMostBytesAhead + 1;
  frame("second");
  frame("third!");
  EXPECT_EQ(sink.writes, 1) << "frames went out while the line was busy";
  gauge.queued = kMostBytesAhead;
  console.pause(0.1f);
  EXPECT_EQ(sink.writes, 2) << "what waited goes out in one write";
  EXPECT_EQ(terminal.rowText(20, 16, 21), U"third!");
}

TEST_F(PacedFixture, TheEndSendsEverythingEvenOnABusyLine) {
  frame("first");
  gauge.queued = 1 << 20;
  console.clear();
  console.write("the end");
  console.finishDrawing();
  EXPECT_EQ(terminal.rowText(1, 1, 7), U"the end");
  EXPECT_EQ(terminal.rowText(20, 16, 20), U"     ");
}

TEST_F(PacedFixture, ARepaintOnABusyLineWaitsForTheLine) {
  frame("first");
  const int writes = sink.writes;
  gauge.queued = kMostBytesAhead + 1;
  console.repaint(kScreenRows, kScreenColumns);
  EXPECT_EQ(sink.writes, writes);
  gauge.queued = 0;
  console.pause(0.1f);
  EXPECT_EQ(sink.writes, writes + 1);
  EXPECT_EQ(terminal.rowText(20, 16, 20), U"first");
}

}  // namespace
