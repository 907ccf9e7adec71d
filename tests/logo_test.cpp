#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "advert/logo.h"
#include "tests/recording_console.h"

namespace {

// A run as the artwork's tables give it: dark-grey runs byte for byte in hex, with
// XXxN for N copies; bright-white runs by their length only.
struct ExpectedRun {
  int color;
  const char* bytes;  // dark grey: the bytes; bright white: nullptr
  int length;         // bright white: the length
};

std::string parseBytes(const char* notation) {
  std::istringstream words(notation);
  std::string word;
  std::string bytes;
  while (words >> word) {
    const auto times = word.find('x');
    const auto byte = static_cast<char>(std::stoi(word.substr(0, 2), nullptr, 16));
    bytes.append(times == std::string::npos ? 1 : std::stoul(word.substr(times + 1)), byte);
  }
  return bytes;
}

ExpectedRun dark(const char* bytes) { return {8, bytes, 0}; }
ExpectedRun white(int length) { return {15, nullptr, length}; }

const std::vector<std::vector<ExpectedRun>> kExpectedRows = {
    {dark("20x11 2C 61 24x3 FDx4 24 FDx4 24x5 FDx4 24x4 FDx2 24x5 FDx3 24x5 FDx4 24x4 FDx4 24x4 61 2C")},
    {dark("20x11 24x3 27"), white(11), dark("60 24 27"), white(6), dark("FD 27"), white(3), dark("20 24x3 27"),
     white(5), dark("60 FD"), white(6), dark("60 FD"), white(6), dark("20 60 24x3")},
    {dark("20x11 24x2 27"), white(27), dark("24x2 27"), white(23), dark("20 24x3")},
    {dark("20x11 24x2 2C"), white(26), dark("20 60 FD"), white(25), dark("24x3")},
    {dark("20x11 24x3 2C"), white(11), dark("2C 61 2C"), white(7), dark("2C"), white(13), dark("2C 62"), white(16),
     dark("24x3")},
    {dark("20x11 24x4 2C"), white(9), dark("2C 24x3 2C"), white(5), dark("2C 24 2C"), white(11), dark("2C 24x2 2C"),
     white(5), dark("2C 24 2C"), white(6), dark("2C 24x3")},
    {dark("20x11 24x6 61x2 24x3 61x2 24x7 61x3 24x5 61x4 24x4 61 24x6 61x3 24x5 61x4 24x5")},
    {dark("20x11 24x5 FDx5 24x4 FDx4 24x4 FDx4 24x4 FDx4 24x5 FDx4 24 FDx4 24x4 FDx4 24x4")},
    {dark("20x11 24x3 27"), white(7), dark("FD 27"), white(6), dark("60 FD"), white(6), dark("60 27"), white(6),
     dark("60 24 27"), white(11), dark("60 FD"), white(6), dark("60 24x2")},
    {dark("20x11 24x2 27"), white(55), dark("24x2")},
    {dark("20x11 24x2 2C"), white(24), dark("20 2E 2C"), white(28), dark("24x2")},
    {dark("20x11 24x3 2C"), white(13), dark("2C 24x2 2C"), white(6), dark("20 24"), white(20), dark("2C"), white(7),
     dark("20 24x2")},
    {dark("20x11 24x4 2C"), white(6), dark("2C 61 2C"), white(2), dark("20 24x4 2C"), white(5), dark("2C 24 2C"),
     white(6), dark("20 24 2C"), white(9), dark("2C 24 61"), white(6), dark("2C 24x2")},
    {dark("20x11 60 FD 24x4 61x4 24x5 61 24x7 61x3 24x5 61x4 24x5 61 24x5 61 24x6 61x3 24x2 FD 27")},
};

TEST(LogoTable, RunsMatchTheArtworkByteForByte) {
  ASSERT_EQ(LogoTable.size(), kExpectedRows.size());
  for (std::size_t row = 0; row < LogoTable.size(); ++row) {
    const auto& runs = LogoTable[row].runs;
    const auto& expected = kExpectedRows[row];
    ASSERT_EQ(runs.size(), expected.size()) << "row " << row + 1;
    for (std::size_t run = 0; run < runs.size(); ++run) {
      EXPECT_EQ(runs[run].color, expected[run].color) << "row " << row + 1 << " run " << run + 1;
      if (expected[run].bytes)
        EXPECT_EQ(runs[run].text, parseBytes(expected[run].bytes)) << "row " << row + 1 << " run " << run + 1;
      else
        EXPECT_EQ(static_cast<int>(runs[run].text.size()), expected[run].length)
            << "row " << row + 1 << " run " << run + 1;
    }
  }
}

TEST(LogoTable, RowsHaveTheSlabsShape) {
  int darkRuns = 0;
  int whiteRuns = 0;
  for (const LogoRow& row : LogoTable) {
    std::string text;
    for (std::size_t run = 0; run < row.runs.size(); ++run) {
      text += row.runs[run].text;
      (row.runs[run].color == kLogoSlabColor ? darkRuns : whiteRuns)++;
      if (run > 0) {
        EXPECT_NE(row.runs[run].color, row.runs[run - 1].color);
      }
    }
    EXPECT_EQ(row.runs.front().color, kLogoSlabColor);
    EXPECT_EQ(row.runs.back().color, kLogoSlabColor);
    EXPECT_EQ(text.size(), static_cast<std::size_t>(kLogoWidth));
    EXPECT_EQ(text.substr(0, kLogoIndent), std::string(kLogoIndent, ' '));
    EXPECT_NE(text[kLogoIndent], ' ');  // columns 12 and 71 are never blank
    EXPECT_NE(text.back(), ' ');
  }
  EXPECT_EQ(darkRuns, 52);
  EXPECT_EQ(whiteRuns, 38);
}

TEST(LogoTable, LetteringUsesOnlyTheSlabsGlyphs) {
  const std::string allowed = std::string(" $',.`abd") + '\xFD';
  for (const LogoRow& row : LogoTable)
    for (const LogoRun& run : row.runs)
      if (run.color == kLogoLetterColor) {
        for (const char byte : run.text) EXPECT_NE(allowed.find(byte), std::string::npos) << int(byte);
      }
}

TEST(PaintLogo, CallsInTableOrderAndNothingElse) {
  RecordingConsole console;
  console.locate(4, 1);
  console.setColor(8);
  console.calls.clear();
  paintLogo(console);

  std::vector<ConsoleCall> expected;
  for (const LogoRow& row : LogoTable)
    for (std::size_t run = 0; run < row.runs.size(); ++run) {
      if (run > 0) expected.push_back({ConsoleCall::Kind::kSetColor, row.runs[run].color, 0, {}});
      const bool last = run + 1 == row.runs.size();
      expected.push_back(
          {last ? ConsoleCall::Kind::kWriteLine : ConsoleCall::Kind::kWrite, 0, 0, std::string(row.runs[run].text)});
    }
  EXPECT_EQ(console.calls, expected);
  EXPECT_EQ(countCalls(console.calls, ConsoleCall::Kind::kSetColor), 76);
  EXPECT_EQ(countCalls(console.calls, ConsoleCall::Kind::kWrite), 76);
  EXPECT_EQ(countCalls(console.calls, ConsoleCall::Kind::kWriteLine), 14);
}

TEST(PaintLogo, FillsRows4To17AndLeavesTheRest) {
  RecordingConsole console;
  console.clear();
  console.setColor(8);
  console.locate(4, 1);
  paintLogo(console);
  const TextScreen& screen = console.screen;
  EXPECT_EQ(screen.cursorRow(), 18);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(screen.attribute(), 0x08);
  for (int row = 4; row <= 17; ++row) {
    int column = 1;
    for (const LogoRun& run : LogoTable[static_cast<std::size_t>(row - 4)].runs)
      for (const char byte : run.text) {
        EXPECT_EQ(screen.cell(row, column), (Cell{static_cast<std::uint8_t>(byte), run.color})) << row << "," << column;
        ++column;
      }
    for (; column <= kScreenColumns; ++column) EXPECT_EQ(screen.cell(row, column), (Cell{' ', 0x07}));
  }
  for (const int row : {1, 2, 3, 18, 25})
    for (int column = 1; column <= kScreenColumns; ++column) EXPECT_EQ(screen.cell(row, column), (Cell{' ', 0x07}));
}

}  // namespace
