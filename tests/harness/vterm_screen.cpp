/*
 * Feeds program output to libvterm and translates the resulting cells into PC colours and code
 * points. Bytes pass through feed, which makes whole UTF-8 characters of them, then write, which
 * hands them straight to libvterm or, when a mode needs it, through writeByteByByte one sequence
 * or glyph at a time. Bytes left over between calls wait in held_ (characters) and sequence_
 * (escapes). libvterm reports cursor visibility and scrolled lines through callbacks, while cells
 * and cursor are read from it on demand. The modes act on bytes as they arrive, so set them before
 * the output they concern; only bold-is-bright is applied at reading.
 */
#include "tests/harness/vterm_screen.h"

#include <algorithm>
#include <vterm.h>

#include "console/description/glyphs.h"

namespace {

// libvterm reports the terminal's colour numbers; the PC numbers swap bits 0 and 2.
int pcColorOfTerminal(int index) { return (index & 0x0A) | ((index & 1) << 2) | ((index >> 2) & 1); }

// Only an exact palette colour gets an index: 0xAA5500 gives 6, while 0xAA5501 gives -2.
int pcColorOfRgb(const VTermColor& color) {
  static constexpr std::uint32_t kPalette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                                 0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                                 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  const std::uint32_t rgb = (static_cast<std::uint32_t>(color.rgb.red) << 16) |
                            (static_cast<std::uint32_t>(color.rgb.green) << 8) | color.rgb.blue;
  for (int index = 0; index < 16; ++index)
    if (kPalette[index] == rgb) return index;
  return -2;  // a colour outside the palette
}

// The default is tested first, because libvterm marks it with a flag beside the colour's type, and
// a default colour also carries an index or RGB value. Terminal index 1 comes out as PC index 4,
// and 16 or more as -2.
int pcColorOf(const VTermColor& color, bool isForeground) {
  if (isForeground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&color)) return color.indexed.idx < 16 ? pcColorOfTerminal(color.indexed.idx) : -2;
  return pcColorOfRgb(color);
}

}  // namespace

VtermScreen::VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  vterm_ = vterm_new(rows, columns);
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  // libvterm keeps the pointer to this table, so it must outlive the constructor. All screens can
  // share it because each passes its own `this` as the user pointer.
  static VTermScreenCallbacks callbacks{};
  callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) { return onTermProp(prop, value, user); };
  callbacks.sb_pushline = [](int cols, const VTermScreenCell* cells, void* user) {
    return onPushLine(cols, cells, user);
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vterm_); }

void VtermScreen::setDefaultBackground(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  VTermState* state = vterm_obtain_state(vterm_);
  VTermColor foreground;
  VTermColor background;
  vterm_state_get_default_colors(state, &foreground, &background);
  vterm_color_rgb(&background, red, green, blue);
  // The flag keeps these cells recognisable as default, so that cell() still reports -1 for them
  // and not a palette match.
  background.type = VTERM_COLOR_RGB | VTERM_COLOR_DEFAULT_BG;
  vterm_state_set_default_colors(state, &foreground, &background);
  // The hard reset also clears the picture, so set the background before feeding anything that is
  // to be read back.
  vterm_screen_reset(screen_, 1);
}

int VtermScreen::onTermProp(int prop, void* value, void* user) {
  auto* self = static_cast<VtermScreen*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = static_cast<VTermValue*>(value)->boolean != 0;
  return 1;
}

int VtermScreen::onPushLine(int, const void*, void* user) {
  ++static_cast<VtermScreen*>(user)->scrolledLines_;
  return 1;
}

void VtermScreen::feed(std::string_view bytes) {
  if (!codePage437_) {
    // libvterm does not carry a UTF-8 character split between two writes: hold an
    // unfinished one back until the rest comes.
    std::string text = held_ + std::string(bytes);
    std::size_t complete = text.size();
    // Looks back at most three bytes for the last lead byte, since an unfinished character lacks
    // at least one of its four. Text ending in E2 96 finds E2 at back = 2 with length 3, so both
    // bytes are held; an 88 in the next call completes the character.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      const auto byte = static_cast<unsigned char>(text[text.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back) complete = text.size() - back;
      break;
    }
    held_ = text.substr(complete);
    write(std::string_view(text).substr(0, complete));
    return;
  }
  // In code page 437 each byte is a whole character, so nothing is held back. Bytes below 80h pass
  // unchanged, which keeps controls and escape sequences working.
  std::string text;
  for (const char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      text += byte;
      continue;
    }
    const char32_t character = unicodeOf(code);
    // Two bytes reach up to U+07FF and three cover the rest of the 16-bit range: U+00E9 becomes C3
    // A9, and U+2588 becomes E2 96 88.
    if (character < 0x800) {
      text += static_cast<char>(0xC0 | (character >> 6));
    } else {
      text += static_cast<char>(0xE0 | (character >> 12));
      text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    }
    text += static_cast<char>(0x80 | (character & 0x3F));
  }
  write(text);
}

void VtermScreen::write(std::string_view bytes) {
  // A sequence already begun in sequence_ must be finished there, even if the modes have been
  // switched back meanwhile; otherwise its start would be lost to libvterm.
  if (backColorErase_ && !wrapsAtOnce_ && !colourSpaceForm_ && sequence_.empty())
    vterm_input_write(vterm_, bytes.data(), bytes.size());
  else
    writeByteByByte(bytes);
}

// Passes the bytes on one escape sequence or glyph at a time, for the modes libvterm
// has not: erases in the default background, the wrap at once, the ITU colours.
void VtermScreen::writeByteByByte(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char byte = bytes[at];
    if (!sequence_.empty() || byte == '\x1b') {
      sequence_ += byte;
      const auto last = static_cast<unsigned char>(byte);
      // The '[' is itself within the range of final bytes, so a control sequence needs a third
      // byte before it can count as complete.
      const bool control = sequence_.size() >= 2 && sequence_[1] == '[';
      // ESC [ ... final (40h-7Eh), or ESC, intermediates (20h-2Fh), final (30h-7Eh).
      if (sequence_.size() >= 2 &&
          (control ? sequence_.size() >= 3 && last >= 0x40 && last <= 0x7E : last >= 0x30 && last <= 0x7E))
        writeSequence();
      continue;
    }
    const auto lead = static_cast<unsigned char>(byte);
    // Controls bypass writeGlyph, or a carriage return in the last column would be taken for a
    // glyph and wrap the line.
    if (lead < 0x20 || lead == 0x7F) {
      vterm_input_write(vterm_, &byte, 1);
      continue;
    }
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps a malformed end within the bytes; feed has already held back an unfinished character.
    length = std::min(length, bytes.size() - at);
    writeGlyph(bytes.substr(at, length));
    at += length - 1;
  }
}

// A whole escape sequence; without background colour erase, one that erases or
// inserts cells does it in the default background, and the current one comes back.
void VtermScreen::writeSequence() {
  const char final = sequence_.back();
  // Drops the second of the two colons, for foreground and background alike: 38:2::255:0:0 becomes
  // 38:2:255:0:0.
  if (colourSpaceForm_ && final == 'm')
    for (std::size_t at = sequence_.find("8:2::"); at != std::string::npos; at = sequence_.find("8:2::", at))
      sequence_.erase(at + 4, 1);
  if (backColorErase_ || sequence_[1] != '[' || std::string_view("JKX@PLMST").find(final) == std::string_view::npos) {
    vterm_input_write(vterm_, sequence_.data(), sequence_.size());
    sequence_.clear();
    return;
  }
  // The pen's background has to be read before the 49 below replaces it. With indexed background
  // 4, ESC [K is sent as ESC [49m, ESC [K, ESC [48;5;4m.
  VTermValue background{};
  vterm_state_get_penattr(vterm_obtain_state(vterm_), VTERM_ATTR_BACKGROUND, &background);
  std::string erase = "\x1b[49m" + sequence_;
  const VTermColor& color = background.color;
  // Nothing to restore: the 49 has already left the pen at the default.
  if (VTERM_COLOR_IS_DEFAULT_BG(&color)) {
  } else if (VTERM_COLOR_IS_INDEXED(&color)) {
    erase += "\x1b[48;5;" + std::to_string(color.indexed.idx) + "m";
  } else {
    erase += "\x1b[48;2;" + std::to_string(color.rgb.red) + ";" + std::to_string(color.rgb.green) + ";" +
             std::to_string(color.rgb.blue) + "m";
  }
  vterm_input_write(vterm_, erase.data(), erase.size());
  sequence_.clear();
}

// One glyph; where the terminal wraps at once, one written in the last column takes
// the cursor to the start of the next row, scrolling at the bottom.
void VtermScreen::writeGlyph(std::string_view glyph) {
  // Both positions are taken before the write, since libvterm may move the cursor with it. On 80
  // columns, a glyph written at column 79 needs no wrap, one at column 80 does.
  const bool lastColumn = cursorColumn() == columns_;
  const bool lastRow = cursorRow() == rows_;
  vterm_input_write(vterm_, glyph.data(), glyph.size());
  // The count of last-cell glyphs is therefore kept only while wrapping at once is on.
  if (!wrapsAtOnce_ || !lastColumn) return;
  if (lastRow) ++lastCellGlyphs_;
  vterm_input_write(vterm_, "\r\n", 2);
}

void VtermScreen::resize(int rows, int columns) {
  // writeGlyph compares the cursor with these sizes, so they must change together with libvterm's
  // own.
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vterm_, rows, columns);
  scrolledLines_ = 0;  // lines libvterm itself pushed off while resizing
}

ShownCell VtermScreen::cell(int row, int column) const {
  VTermScreenCell raw{};
  // libvterm counts rows and columns from 0, the callers from 1.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &raw);
  ShownCell shown;
  shown.character = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
  shown.foreground = pcColorOf(raw.fg, true);
  shown.background = pcColorOf(raw.bg, false);
  shown.bold = raw.attrs.bold != 0;
  // Only 0 to 7 have a bright twin: 7 becomes 15, while -1, -2 and the already bright indices stay
  // as they are.
  if (boldIsBright_ && shown.bold && shown.foreground >= 0 && shown.foreground < 8) shown.foreground += 8;
  return shown;
}

std::u32string VtermScreen::rowText(int row, int firstColumn, int lastColumn) const {
  std::u32string text;
  // Both end columns are included.
  for (int column = firstColumn; column <= lastColumn; ++column) text += cell(row, column).character;
  return text;
}

int VtermScreen::cursorRow() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position.row + 1;
}

int VtermScreen::cursorColumn() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  // After a glyph in the last column libvterm holds the cursor there until the next one, so this
  // can equal columns_ with a wrap still pending.
  return position.col + 1;
}

std::u32string decodeUtf8(std::string_view bytes) {
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload: E2 has length 3, so 0xFF >> 4 leaves 2, and the
    // bytes 96 and 88 then make it 96h and 2588h.
    char32_t code = length == 1 ? lead : static_cast<char32_t>(lead & (0xFF >> (length + 1)));
    // A character cut off at the end yields a code point from the bytes there are, without reading
    // past them.
    for (int k = 1; k < length && i + static_cast<std::size_t>(k) < bytes.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]) & 0x3F);
    out += code;
    i += static_cast<std::size_t>(length);
  }
  return out;
}
