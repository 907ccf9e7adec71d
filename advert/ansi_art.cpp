#include "advert/ansi_art.h"

#include <algorithm>
#include <ctime>

#include "advert/credit.h"
#include "advert/marquee.h"
#include "advert/sequence.h"
#include "console/description/terminal_description.h"
#include "console/description/terminal_spelling.h"

namespace {

// The family whose colours and glyphs the file is written in: PC-ANSI, code page 437.
constexpr const char* kArtTerminal = "ansi-bbs";
constexpr std::string_view kLineEnd = "\r\n";

// The SAUCE record's fields, in order, with their sizes.
constexpr std::string_view kSauceId = "SAUCE";
constexpr std::string_view kSauceVersion = "00";
constexpr std::size_t kTitleBytes = 35;
constexpr std::size_t kAuthorBytes = 20;
constexpr std::size_t kGroupBytes = 20;
constexpr std::size_t kDateBytes = 8;
constexpr std::size_t kFontNameBytes = 22;
static_assert(kSauceTitle.size() <= kTitleBytes && kCreditAuthor.size() <= kAuthorBytes &&
              kCreditGroup.size() <= kGroupBytes && kSauceFont.size() < kFontNameBytes);
// The title is the board's own name, as the message spells it.
static_assert(MarqueeText.find(kSauceTitle) != std::string_view::npos);

// A character field: the text, padded with spaces.
void putCharacters(std::string& record, std::string_view text, std::size_t size) {
  record += text.substr(0, size);
  record.append(size - std::min(size, text.size()), ' ');
}

// A number of `bytes` bytes, least significant first.
void putNumber(std::string& record, std::uint32_t value, std::size_t bytes) {
  for (std::size_t byte = 0; byte < bytes; ++byte) record += static_cast<char>((value >> (8 * byte)) & 0xFF);
}

std::string sauceRecord(std::string_view date, std::size_t fileSize) {
  std::string record;
  record += kSauceId;
  record += kSauceVersion;
  putCharacters(record, kSauceTitle, kTitleBytes);
  putCharacters(record, kCreditAuthor, kAuthorBytes);
  putCharacters(record, kCreditGroup, kGroupBytes);
  putCharacters(record, date, kDateBytes);
  putNumber(record, static_cast<std::uint32_t>(fileSize), 4);
  putNumber(record, kSauceCharacterData, 1);
  putNumber(record, kSauceAnsi, 1);
  putNumber(record, kScreenColumns, 2);  // TInfo1: the width in characters
  putNumber(record, kScreenRows, 2);     // TInfo2: the height in lines
  putNumber(record, 0, 2);               // TInfo3 and TInfo4: none for ANSi
  putNumber(record, 0, 2);
  putNumber(record, 0, 1);  // no comment lines
  putNumber(record, kSauceFlags, 1);
  record += kSauceFont;  // a name ended by NUL, padded with NUL
  record.append(kFontNameBytes - kSauceFont.size(), '\0');
  return record;
}

// The colour last set in the file, as the display keeps its pen.
struct Pen {
  int foreground = -1;  // -1: only the plain colours are set
  bool bold = false;
};

void setForeground(const TerminalProfile& profile, ColorIndex color, Pen& pen, std::string& out) {
  if (pen.foreground == color) return;
  std::string attributes;
  addForeground(profile, color, true, pen.bold, attributes);  // the colours are plain from the start
  out += attributes;
  pen.foreground = color;
}

bool isBlank(const Cell& cell) { return cell.glyph == kBlankGlyph; }

// The last column of the row that shows a glyph; 0 for a blank row.
int lastShownColumn(const TextScreen& screen, int row) {
  for (int column = kScreenColumns; column >= 1; --column)
    if (!isBlank(screen.cell(row, column))) return column;
  return 0;
}

}  // namespace

std::string ansiArtText(const TextScreen& screen) {
  const TerminalProfile profile = describe(kArtTerminal, nullptr, Charset::kCp437);
  int lastRow = 0;
  for (int row = 1; row <= kScreenRows; ++row)
    if (lastShownColumn(screen, row) > 0) lastRow = row;
  std::string out = profile.spelling.plainColors;
  Pen pen;
  for (int row = 1; row <= lastRow; ++row) {
    const int last = lastShownColumn(screen, row);
    for (int column = 1; column <= last; ++column) {
      const Cell& cell = screen.cell(row, column);
      if (!isBlank(cell)) setForeground(profile, foregroundOf(cell.attribute), pen, out);
      out += profile.spelling.glyphs[cell.glyph].view();
    }
    out += kLineEnd;
  }
  out += profile.resetAttributes;
  return out;
}

std::string ansiArtFile(std::string_view date) {
  TextScreen screen;
  paintTitle(screen);
  std::string file = ansiArtText(screen);
  const std::size_t size = file.size();
  file += kEndOfFile;
  file += sauceRecord(date, size);
  return file;
}

std::string todaysSauceDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char date[kDateBytes + 1] = "00000000";
  if (localtime_r(&now, &local) != nullptr) std::strftime(date, sizeof date, "%Y%m%d", &local);
  return date;
}
