/*
 * Derives what a correct picture looks like from the program's own logo, credit, marquee and
 * ornament tables, and compares a libvterm screen with it or returns it as text. A change to those
 * tables therefore changes the expectation too; the tests catch faults in painting, not in the
 * artwork.
 */
#include "tests/harness/picture.h"

#include <algorithm>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "advert/sequence.h"
#include "console/text_screen.h"

std::u32string logoRowText(std::size_t row, Charset charset) {
  std::u32string text;
  for (const LogoRun& run : LogoTable[row].runs)
    for (const char byte : run.text) text += decodeUtf8(glyphBytes(charset, static_cast<std::uint8_t>(byte)));
  return text;
}

bool showsLogo(const VtermScreen& screen, Charset charset) {
  const int width = std::min(screen.columns(), kLogoWidth);
  // A 40 by 10 screen is compared on its first 40 columns and, as the logo starts on row 4, on
  // seven logo rows.
  for (std::size_t row = 0; row < LogoTable.size() && static_cast<int>(row) + kLogoFirstRow <= screen.rows(); ++row)
    if (screen.rowText(static_cast<int>(row) + kLogoFirstRow, 1, width) !=
        logoRowText(row, charset).substr(0, static_cast<std::size_t>(width)))
      return false;
  return true;
}

bool showsLogoColours(const VtermScreen& screen) {
  // Needs a screen that holds the whole logo: unlike in showsLogo, nothing is cut to its size.
  for (std::size_t row = 0; row < LogoTable.size(); ++row) {
    int column = 1;
    for (const LogoRun& run : LogoTable[row].runs)
      for (const char byte : run.text) {
        // A blank shows no foreground, so its colour is not compared, yet it still takes up a
        // column.
        if (byte != ' ' && screen.cell(static_cast<int>(row) + kLogoFirstRow, column).foreground != run.color)
          return false;
        ++column;
      }
  }
  return true;
}

std::u32string marqueeWindow(const VtermScreen& screen) {
  return screen.rowText(kMarqueeRow, kMarqueeColumn, kMarqueeColumn + kMarqueeWidth - 1);
}

// Judged from one look, not from a change between two: a frame showing only a blank pad counts as
// not moving.
bool marqueeMoving(const VtermScreen& screen) { return marqueeWindow(screen) != std::u32string(kMarqueeWidth, U' '); }

bool showsCredit(const VtermScreen& screen) {
  // Counts bytes as columns, which fits only while the credit line is plain ASCII.
  return screen.rowText(1, 1, static_cast<int>(CreditLine.size())) == decodeUtf8(CreditLine);
}

std::string titleText() {
  std::string text = "\r\n\r\n\r\n";
  for (const LogoRow& row : LogoTable) {
    for (const LogoRun& run : row.runs) text += run.text;
    text += "\r\n";
  }
  return text + "\r\n\r\n";
}

std::string ornamentLines() {
  std::string text;
  for (const Ornament& ornament : kOrnaments) text += std::string(1, ornament.glyph) + "\r\n";
  return text;
}

std::string paddedMarqueeText() {
  const std::string blank(kMarqueeWidth, ' ');
  // With pads as wide as the window, frame 1 is all blank and frame 2 has the text's first byte in
  // its last column.
  return blank + std::string(MarqueeText) + blank;
}

std::string inCharset(std::string_view text, Charset charset) {
  std::string out;
  // Line ends bypass glyphBytes, which would turn them into drawn characters.
  for (const char byte : text)
    out += byte == '\r' || byte == '\n' ? std::string_view(&byte, 1)
                                        : glyphBytes(charset, static_cast<std::uint8_t>(byte));
  return out;
}
