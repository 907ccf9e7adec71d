// The title as an ANSI art file: what --ansi-art writes, read back by a renderer
// the program has no part in (Debian's ansilove) and compared cell by cell, glyph
// and colour, with the title the program draws in libvterm; its SAUCE record read
// field by field against the record's layout.
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#ifdef NIGHTCISTERNS_HAVE_PNG
#include <png.h>
#endif

#include "advert/logo.h"
#include "advert/sequence.h"
#include "console/description/glyphs.h"
#include "console/description/terminal_description.h"
#include "console/description/terminal_spelling.h"
#include "tests/display_harness.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/scratch_folder.h"

namespace {

constexpr std::size_t kSauceSize = 128;
constexpr const char* kAnsilove = "/usr/bin/ansilove";
// The cell of the PC's VGA text mode as the renderer draws it: 9 pixels wide (the
// record's letter spacing), 16 high.
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;
constexpr int kFirstGlyph = 0x20;  // below it, the renderer takes bytes as controls

std::string readWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The program asked for the file as a sysop asks, from a shell on a terminal, with
// standard output to a file: the terminal gets nothing and keeps its mode.
class ArtFile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchFolder("nightcisterns-art");
    path_ = scratch_->file("nightcisterns.ans");
    datesAround_[0] = today();
    ProgramOptions options;
    options.command = {"/bin/sh", "-c", "exec \"$0\" --ansi-art > \"$1\"", programPath(), path_};
    PtySession session(options);
    const auto status = session.waitForExit();
    status_ = status ? *status : -1;
    terminalOutput_ = session.output();
    modeKept_ = sameMode(session.terminalMode(), session.initialMode());
    datesAround_[1] = today();
    file_ = readWhole(path_);
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  static std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[9] = {};
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    return date;
  }
  // The picture: everything before the end-of-file byte and the record.
  static std::string picture() {
    return file_.size() > kSauceSize ? file_.substr(0, file_.size() - kSauceSize - 1) : "";
  }
  static std::string sauce() { return file_.size() >= kSauceSize ? file_.substr(file_.size() - kSauceSize) : ""; }

  static inline ScratchFolder* scratch_ = nullptr;
  static inline std::string path_;
  static inline std::string file_;
  static inline int status_ = -1;
  static inline std::string terminalOutput_;
  static inline bool modeKept_ = false;
  static inline std::array<std::string, 2> datesAround_;
};

TEST_F(ArtFile, GoesToStandardOutputAloneAndTheTerminalIsNotTouched) {
  ASSERT_TRUE(WIFEXITED(status_));
  EXPECT_EQ(WEXITSTATUS(status_), 0);
  EXPECT_EQ(terminalOutput_, "") << "the terminal got something";
  EXPECT_TRUE(modeKept_);
  ASSERT_GT(file_.size(), kSauceSize + 1);
}

// Code page 437 bytes and SGR colours alone, each line ended by CR LF, then the
// end-of-file byte right before the record.
TEST_F(ArtFile, IsCodePage437WithAnsiColoursAndCrLf) {
  const std::string text = picture();
  ASSERT_EQ(file_[file_.size() - kSauceSize - 1], '\x1A');
  EXPECT_EQ(text.find('\x1A'), std::string::npos);
  EXPECT_NE(text.find('\xFD'), std::string::npos) << "the superscript two as its code page byte";
  EXPECT_EQ(text.find("\xC2\xB2"), std::string::npos) << "UTF-8";
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << "a bare LF at " << at;
  for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1))
    EXPECT_TRUE(at + 1 < text.size() && text[at + 1] == '\n') << "a bare CR at " << at;
  const std::string withoutSgr = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
  EXPECT_EQ(withoutSgr.find('\x1b'), std::string::npos) << "an escape sequence other than a colour";
  EXPECT_FALSE(std::regex_search(text, std::regex("\x1b\\[[0-9;]*9[0-7][;m]"))) << "SGR 90-97";
  EXPECT_TRUE(text.ends_with("\r\n\x1b[0m")) << "the colours are not reset at the end";
}

// The record's layout: each field at its offset, of its size.
struct SauceField {
  const char* name;
  std::size_t offset;
  std::size_t size;
  std::string expected;  // the raw bytes
};

std::string little(std::uint32_t value, std::size_t bytes) {
  std::string raw;
  for (std::size_t byte = 0; byte < bytes; ++byte) raw += static_cast<char>((value >> (8 * byte)) & 0xFF);
  return raw;
}

std::string padded(const std::string& text, std::size_t size, char pad) {
  return text + std::string(size - text.size(), pad);
}

TEST_F(ArtFile, EndsInASauceRecordFieldByField) {
  const std::string record = sauce();
  ASSERT_EQ(record.size(), kSauceSize);
  const SauceField fields[] = {
      {"ID", 0, 5, "SAUCE"},
      {"Version", 5, 2, "00"},
      {"Title", 7, 35, padded("Nightcisterns", 35, ' ')},
      {"Author", 42, 20, padded("Quillfen", 20, ' ')},
      {"Group", 62, 20, padded("zof", 20, ' ')},
      {"Date", 82, 8, ""},  // today, checked below
      {"FileSize", 90, 4, little(static_cast<std::uint32_t>(picture().size()), 4)},
      {"DataType", 94, 1, little(1, 1)},  // character
      {"FileType", 95, 1, little(1, 1)},  // ANSi
      {"TInfo1", 96, 2, little(80, 2)},   // columns
      {"TInfo2", 98, 2, little(25, 2)},   // lines
      {"TInfo3", 100, 2, little(0, 2)},
      {"TInfo4", 102, 2, little(0, 2)},
      {"Comments", 104, 1, little(0, 1)},
      // Non-blinking colours, 9-pixel letter spacing, the legacy aspect ratio.
      {"TFlags", 105, 1, little(0b0'01'10'1, 1)},
      {"TInfoS", 106, 22, padded("IBM VGA", 22, '\0')},
  };
  std::size_t covered = 0;
  for (const SauceField& field : fields) {
    EXPECT_EQ(field.offset, covered) << field.name << " is not where the layout puts it";
    covered = field.offset + field.size;
    if (!field.expected.empty()) {
      EXPECT_EQ(record.substr(field.offset, field.size), field.expected) << field.name;
    }
  }
  EXPECT_EQ(covered, kSauceSize);
  const std::string date = record.substr(82, 8);
  EXPECT_TRUE(date == datesAround_[0] || date == datesAround_[1]) << "dated " << date << ", not today";
}

// ---- read back by ansilove ----

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  int at(int x, int y) const {
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2];
  }
};

#ifdef NIGHTCISTERNS_HAVE_PNG
std::optional<Image> readPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  png.format = PNG_FORMAT_RGB;
  Image image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) return std::nullopt;
  return image;
}
#endif

// What a command printed, and whether it ended well.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  return pclose(pipe) == 0 ? std::optional(output) : std::nullopt;
}

std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

// The PC colour a renderer's pixel is nearest to.
int pcColourOf(int rgb) {
  int best = 0;
  int bestDistance = 1 << 30;
  for (int colour = 0; colour < 16; ++colour) {
    const int pc = paletteRgb(static_cast<ColorIndex>(colour));
    int distance = 0;
    for (const int shift : {16, 8, 0}) {
      const int difference = ((rgb >> shift) & 0xFF) - ((pc >> shift) & 0xFF);
      distance += difference * difference;
    }
    if (distance < bestDistance) {
      best = colour;
      bestDistance = distance;
    }
  }
  return best;
}

// A cell as drawn: each pixel lit by the glyph (in its colour) or not.
using CellPixels = std::array<std::array<int, kCellWidth>, kCellHeight>;

CellPixels cellOf(const Image& image, int row, int column) {
  CellPixels cell{};
  for (int y = 0; y < kCellHeight; ++y)
    for (int x = 0; x < kCellWidth; ++x)
      cell[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
          pcColourOf(image.at((column - 1) * kCellWidth + x, (row - 1) * kCellHeight + y));
  return cell;
}

class ArtRendered : public ArtFile {
 protected:
  void SetUp() override {
#ifndef NIGHTCISTERNS_HAVE_PNG
    GTEST_SKIP() << "libpng (libpng-dev) was not found when the tests were built";
#endif
    if (access(kAnsilove, X_OK) != 0) GTEST_SKIP() << "ansilove is not installed";
  }
  std::optional<Image> render(const std::string& ansi, const std::string& png) {
#ifdef NIGHTCISTERNS_HAVE_PNG
    if (!run(std::string(kAnsilove) + " -q -b 9 -o " + shellQuoted(png) + " " + shellQuoted(ansi))) return std::nullopt;
    return readPng(png);
#else
    (void)ansi;
    (void)png;
    return std::nullopt;
#endif
  }
};

// Every glyph the renderer can show, written by hand in bright white, a few short of
// a full row each (a full one wraps by itself before its CR LF): how it draws each.
constexpr int kSheetGlyphsARow = 64;

std::map<int, CellPixels> glyphShapes(const Image& image) {
  std::map<int, CellPixels> shapes;
  for (int glyph = kFirstGlyph; glyph < 256; ++glyph) {
    const int index = glyph - kFirstGlyph;
    shapes[glyph] = cellOf(image, index / kSheetGlyphsARow + 1, index % kSheetGlyphsARow + 1);
  }
  return shapes;
}

std::string glyphSheet() {
  std::string sheet = "\x1b[0;1;37m";
  for (int glyph = kFirstGlyph; glyph < 256; ++glyph) {
    sheet += static_cast<char>(glyph);
    if ((glyph - kFirstGlyph) % kSheetGlyphsARow == kSheetGlyphsARow - 1) sheet += "\r\n";
  }
  return sheet + "\r\n\x1b[0m";
}

TEST_F(ArtRendered, ShowsTheTitleTheProgramDrawsCellByCell) {
  const std::string sheetPath = scratch_->file("glyphs.ans");
  {
    std::ofstream sheet(sheetPath, std::ios::binary);
    sheet << glyphSheet();
  }
  const auto sheet = render(sheetPath, scratch_->file("glyphs.png"));
  ASSERT_TRUE(sheet) << "ansilove could not render the glyph sheet";
  const std::map<int, CellPixels> shapes = glyphShapes(*sheet);
  const auto art = render(path_, scratch_->file("nightcisterns.png"));
  ASSERT_TRUE(art) << "ansilove could not render the art file";
  ASSERT_EQ(art->width, 80 * kCellWidth);
  ASSERT_EQ(art->height % kCellHeight, 0);
  const int renderedRows = art->height / kCellHeight;

  // The title as the program draws it on a PC-ANSI terminal.
  DisplayConsole drawn(kScreenRows, kScreenColumns, describe("ansi-bbs", nullptr, Charset::kCp437));
  paintTitle(static_cast<Console&>(drawn));
  ASSERT_TRUE(drawn.failures.empty()) << drawn.failures.front();
  const VtermScreen& terminal = drawn.terminal;

  int mismatches = 0;
  int glyphsCompared = 0;
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column) {
      const ShownCell shown = terminal.cell(row, column);
      const int glyph = cp437Of(shown.character);
      ASSERT_GE(glyph, kFirstGlyph) << "row " << row << ", column " << column;
      if (row > renderedRows) {
        EXPECT_EQ(shown.character, U' ') << "the art file ends before row " << row;
        continue;
      }
      // The glyph's shape in the cell's colour, on black.
      const CellPixels& shape = shapes.at(glyph);
      CellPixels expected{};
      for (int y = 0; y < kCellHeight; ++y)
        for (int x = 0; x < kCellWidth; ++x) {
          const bool lit = shape[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] != 0;
          expected[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = lit ? shown.foreground : 0;
        }
      if (cellOf(*art, row, column) != expected && ++mismatches <= 10)
        ADD_FAILURE() << "row " << row << ", column " << column << ": the program shows glyph " << glyph
                      << " in colour " << shown.foreground << ", the art file another";
      if (glyph != kBlankGlyph) ++glyphsCompared;
    }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(glyphsCompared, 500) << "the logo's glyphs";
  EXPECT_EQ(renderedRows, kLogoFirstRow + kLogoRows - 1) << "the picture ends with the logo's last row";
}

// The renderer takes the record's hints, and reads it as the program wrote it.
TEST_F(ArtRendered, ItsSauceRecordIsReadAsWritten) {
  const auto shown = run(std::string(kAnsilove) + " -s " + shellQuoted(path_));
  ASSERT_TRUE(shown) << "ansilove could not read the record";
  for (const char* line : {"Title: Nightcisterns", "Author: Quillfen", "Group: zof", "Datatype: 1", "Filetype: 1",
                           "Flags: 0b00001101", "Tinfo1: 80", "Tinfo2: 25", "Tinfos: IBM VGA"})
    EXPECT_NE(shown->find(line), std::string::npos) << line << " in:\n" << *shown;
  const auto hinted =
      run(std::string(kAnsilove) + " -S -o " + shellQuoted(scratch_->file("hinted.png")) + " " + shellQuoted(path_));
  ASSERT_TRUE(hinted);
  EXPECT_NE(hinted->find("Bits: 9"), std::string::npos) << *hinted;
  EXPECT_NE(hinted->find("iCE Colors: enabled"), std::string::npos) << *hinted;
}

}  // namespace
