// The program's picture as the web page's test compares it: one JSON object on
// standard output, its text in UTF-8 and its colours as the PC numbers them.
#include <iostream>
#include <string>
#include <string_view>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "tests/harness/picture.h"

namespace {

std::string quoted(std::string_view codePage437) {
  std::string out = "\"";
  for (const char byte : inCharset(codePage437, Charset::kUtf8)) {
    if (byte == '"' || byte == '\\') out += '\\';
    out += byte;
  }
  return out + "\"";
}

}  // namespace

int main() {
  std::cout << "{\"logoRow\": 4, \"logo\": [";
  const char* rowSeparator = "";
  for (const LogoRow& row : LogoTable) {
    std::string text;
    std::string colors;
    const char* colorSeparator = "";
    for (const LogoRun& run : row.runs) {
      text += run.text;
      for (std::size_t cell = 0; cell < run.text.size(); ++cell) {
        colors += colorSeparator + std::to_string(run.color);
        colorSeparator = ", ";
      }
    }
    std::cout << rowSeparator << "{\"text\": " << quoted(text) << ", \"colors\": [" << colors << "]}";
    rowSeparator = ", ";
  }
  std::cout << "], \"ornaments\": [";
  const char* ornamentSeparator = "";
  for (const Ornament& ornament : kOrnaments) {
    std::cout << ornamentSeparator << "{\"column\": " << ornament.column << ", \"color\": " << int{ornament.color}
              << ", \"glyph\": " << quoted(std::string_view(&ornament.glyph, 1)) << "}";
    ornamentSeparator = ", ";
  }
  std::cout << "], \"marqueeRow\": " << kMarqueeRow << ", \"marqueeColumn\": " << kMarqueeColumn
            << ", \"marqueeWidth\": " << kMarqueeWidth << ", \"marqueeColor\": " << int{kMarqueeColor}
            << ", \"marqueeText\": " << quoted(paddedMarqueeText()) << ", \"creditRow\": " << kCreditRow
            << ", \"creditColumn\": " << kCreditColumn << ", \"credit\": " << quoted(CreditLine)
            << ", \"creditShades\": [" << int{kCreditShades[0]} << ", " << int{kCreditShades[1]} << ", "
            << int{kCreditShades[2]} << "]}\n";
}
