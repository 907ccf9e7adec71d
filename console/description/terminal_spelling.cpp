/*
 * Turns a terminal profile's capability strings into ready-made bytes, so that drawing a cell need
 * not expand them again. spellProfile does this once, filling the profile's spelling with the
 * plain-colour string, sixteen foregrounds, the bold mask and 256 glyphs. addForeground then
 * chooses among those strings, so it gives right results only after spellProfile has run on the
 * profile's current fields. Both build their output through addAttribute, which folds neighbouring
 * SGR sequences into one where the terminal allows it.
 */
#include "console/description/terminal_spelling.h"

#include "console/description/glyphs.h"
#include "console/description/terminfo_parameters.h"

namespace {

constexpr std::string_view kTrueColorBlack = "\x1b[48;2;0;0;0m";
constexpr std::string_view kAnsiAddress = "\x1b[%i%p1%d;%p2%dH";
constexpr std::string_view kAnsiRight = "\x1b[%p1%dC";
constexpr std::string_view kAnsiLeft = "\x1b[%p1%dD";
constexpr std::string_view kSgrStart = "\x1b[";
constexpr int kColors = 16;

// The parameters of an SGR sequence, "0" for none.
std::string_view sgrParameters(std::string_view sgr) {
  // Needs text that isSgrSequence accepts, since it cuts two bytes from the front and one from the
  // back unchecked. ESC [ m gives "0", the explicit form of its reset.
  const std::string_view parameters = sgr.substr(kSgrStart.size(), sgr.size() - kSgrStart.size() - 1);
  return parameters.empty() ? "0" : parameters;
}

// Whether the clear plainly leaves the cursor home: it ends with the home move, or
// is the home move and an erase of the screen.
bool leavesCursorHome(const TerminalProfile& profile) {
  const std::string_view clear = profile.clearScreen;
  const std::string_view home = profile.cursorHome;
  // An empty home would match the end of every clear string, and a clear shorter than home would
  // wrap the subtraction below.
  if (home.empty() || clear.size() < home.size()) return false;
  if (clear.substr(clear.size() - home.size()) == home) return true;
  if (clear.substr(0, home.size()) != home) return false;
  const std::string_view erase = clear.substr(home.size());
  return erase == "\x1b[J" || erase == "\x1b[0J" || erase == "\x1b[2J";
}

// The bright colours that a terminal without them shows in bold.
bool showsBold(ColorMode mode, ColorIndex color) {
  // Colour 8 is left out here, so dark grey stays unbold in monochrome, while the eight-colour
  // mode does embolden it.
  if (mode == ColorMode::kMonochrome) return color >= 9;
  return mode == ColorMode::kEight && terminalColorOf(color) >= 8;
}

std::string foregroundOf(const TerminalProfile& profile, ColorIndex color) {
  const int number = profile.directColor ? paletteRgb(color) : profile.pcColorOrder ? color : terminalColorOf(color);
  switch (profile.colors) {
    case ColorMode::kSixteen: return expandTerminfo(profile.setForeground, {number}).value_or("");
    case ColorMode::kEight:
      // Bold carries the brightness, so the number loses its bright bit: PC colour 9 becomes 12,
      // then 4. An RGB value must not be masked.
      return expandTerminfo(profile.setForeground, {profile.directColor ? number : number & 7}).value_or("");
    case ColorMode::kTrueColor: {
      const int rgb = paletteRgb(color);
      std::string set = "\x1b[38;2;";
      appendNumber(set, (rgb >> 16) & 0xFF);
      set += ';';
      appendNumber(set, (rgb >> 8) & 0xFF);
      set += ';';
      appendNumber(set, rgb & 0xFF);
      set += 'm';
      return set;
    }
    case ColorMode::kMonochrome: break;  // bold alone
  }
  return {};
}

}  // namespace

int paletteRgb(ColorIndex color) {
  static constexpr int kPalette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                       0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  return kPalette[color & 0x0F];
}

bool isSgrSequence(std::string_view text) {
  if (text.size() < kSgrStart.size() + 1 || text.substr(0, kSgrStart.size()) != kSgrStart || text.back() != 'm')
    return false;
  // The first byte outside digits and semicolons must be the last one, so two sequences in a row
  // are refused.
  return text.find_first_not_of("0123456789;", kSgrStart.size()) == text.size() - 1;
}

char* writeDecimal(char* at, int value) {
  char digits[11];
  int length = 0;
  // Negating as unsigned gives the right magnitude even for the lowest int, where signed negation
  // would overflow.
  auto magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *at++ = '-';
  while (length > 0) *at++ = digits[--length];
  return at;
}

void appendNumber(std::string& out, int value) {
  char digits[11];
  out.append(digits, static_cast<std::size_t>(writeDecimal(digits, value) - digits));
}

// The view points into the caller's buffer and has no terminating zero. Numbers go out as given,
// without the increment that %i makes in a capability.
std::string_view ansiMove(char (&buffer)[kLongestAnsiMove], char final, int first, std::optional<int> second) {
  char* at = buffer;
  *at++ = '\x1b';
  *at++ = '[';
  at = writeDecimal(at, first);
  if (second) {
    *at++ = ';';
    at = writeDecimal(at, *second);
  }
  *at++ = final;
  return {buffer, static_cast<std::size_t>(at - buffer)};
}

void addAttribute(std::string& attributes, std::string_view piece, bool combinesSgr) {
  if (piece.empty()) return;
  // Merging needs both sides to be exactly one SGR sequence: ESC [0m and ESC [1m become ESC [0;1m.
  // Otherwise the piece is appended whole, which keeps the same order of effects.
  if (!combinesSgr || !isSgrSequence(piece) || attributes.empty() || !isSgrSequence(attributes)) {
    attributes += piece;
    return;
  }
  attributes.pop_back();
  attributes += ';';
  attributes += sgrParameters(piece);
  attributes += 'm';
}

void addForeground(const TerminalProfile& profile, ColorIndex color, bool plain, bool& bold, std::string& attributes) {
  const bool bright = profile.spelling.showsBold(color);
  // Bold goes off only with everything else.
  if (!plain || (bold && !bright)) {
    // plainColors starts with the reset, which also ends bold. Going from bold to colour 7 on an
    // eight-colour SGR terminal can give ESC [0;40;37m.
    addAttribute(attributes, profile.spelling.plainColors, profile.combinesSgr);
    bold = false;
  }
  if (bright && !bold) {
    addAttribute(attributes, profile.bold, profile.combinesSgr);
    bold = true;
  }
  addAttribute(attributes, profile.spelling.foreground[color & 0x0F], profile.combinesSgr);
}

void spellProfile(TerminalProfile& profile) {
  TerminalSpelling spelled;
  spelled.clearHomesCursor = leavesCursorHome(profile);
  // The reset goes first, as it would undo a background set before it.
  addAttribute(spelled.plainColors, profile.resetAttributes, profile.combinesSgr);
  if (profile.colors == ColorMode::kTrueColor) {
    addAttribute(spelled.plainColors, kTrueColorBlack, profile.combinesSgr);
  } else if (!profile.setBackground.empty()) {
    if (const auto black = expandTerminfo(profile.setBackground, {0}))
      addAttribute(spelled.plainColors, *black, profile.combinesSgr);
  }
  for (int color = 0; color < kColors; ++color) {
    const auto index = static_cast<ColorIndex>(color);
    spelled.foreground[static_cast<std::size_t>(color)] = foregroundOf(profile, index);
    if (showsBold(profile.colors, index))
      spelled.boldColors = static_cast<std::uint16_t>(spelled.boldColors | (1u << color));
  }
  spelled.ansiAddress = profile.cursorAddress == kAnsiAddress;
  spelled.ansiRight = profile.cursorRight == kAnsiRight;
  spelled.ansiLeft = profile.cursorLeft == kAnsiLeft;
  for (std::size_t glyph = 0; glyph < spelled.glyphs.size(); ++glyph) {
    const std::string_view bytes = glyphBytes(profile.charset, static_cast<std::uint8_t>(glyph));
    GlyphSpelling& spelledGlyph = spelled.glyphs[glyph];
    // copy returns the count it wrote, at most kMostBytes, so size always matches the stored
    // bytes.
    spelledGlyph.size = static_cast<std::uint8_t>(bytes.copy(spelledGlyph.bytes.data(), GlyphSpelling::kMostBytes));
  }
  profile.spelling = std::move(spelled);
}
