#include "console/keys/key_decoder.h"

#include <array>
#include <string_view>

#include "console/description/glyphs.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDel = 0x7F;
constexpr std::uint8_t kBackspace = 8;
// The PC's keyboard poll consumed a key of character code 253 (code page 437's ²)
// without reporting it; so does the program, whatever the key that sends it.
constexpr std::uint8_t kUnreportedCharacter = 253;
constexpr std::uint8_t kUnreported = 0;  // a scan code of 0 in the tables: consumed, not reported
constexpr int kMaxParameterValue = 9999;
constexpr int kFirstUpperGlyph = 0x80;

// clang-format off
// The keys that terminals send as sequences, in the order of the tables below.
enum PcKey {
  kUp, kDown, kRight, kLeft, kHome, kEnd, kPageUp, kPageDown, kInsert, kDelete,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12, kKeyCount
};

// PC scan codes of each key alone and with Shift, Ctrl and Alt. Shift leaves the
// grey keys as they are. The keys only the enhanced keyboard added, but for the
// function keys F11 and F12, are dropped as the BIOS drops them: Ctrl+Up, Ctrl+Down,
// Ctrl+Ins, Ctrl+Del and Alt with any grey key.
struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};
constexpr std::array<ScanCodes, kKeyCount> kScanCodes = {{
    {72, 72, kUnreported, kUnreported},     // Up
    {80, 80, kUnreported, kUnreported},     // Down
    {77, 77, 116, kUnreported},             // Right
    {75, 75, 115, kUnreported},             // Left
    {71, 71, 119, kUnreported},             // Home
    {79, 79, 117, kUnreported},             // End
    {73, 73, 132, kUnreported},             // Page Up
    {81, 81, 118, kUnreported},             // Page Down
    {82, 82, kUnreported, kUnreported},     // Insert
    {83, 83, kUnreported, kUnreported},     // Delete
    {59, 84, 94, 104}, {60, 85, 95, 105}, {61, 86, 96, 106}, {62, 87, 97, 107}, {63, 88, 98, 108},
    {64, 89, 99, 109}, {65, 90, 100, 110}, {66, 91, 101, 111}, {67, 92, 102, 112}, {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},  // F11, F12
}};
// clang-format on

constexpr std::uint8_t kShiftTabScanCode = 15;

// Modifier bits as xterm numbers them, less one: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta.
constexpr int kShiftBit = 1;
constexpr int kAltBit = 2;
constexpr int kCtrlBit = 4;
constexpr int kMetaBit = 8;

DecodeResult key(KeyCode code) { return {DecodeResult::Kind::kKey, code}; }
DecodeResult dropped() { return {DecodeResult::Kind::kDropped, kNoKey}; }
DecodeResult needMore() { return {DecodeResult::Kind::kNeedMore, kNoKey}; }

// Like the PC's keyboard handler, Alt counts first, then Ctrl, then Shift.
DecodeResult pcKey(PcKey which, int modifiers) {
  const ScanCodes& codes = kScanCodes[static_cast<std::size_t>(which)];
  std::uint8_t scan = codes.plain;
  if (modifiers & (kAltBit | kMetaBit))
    scan = codes.alt;
  else if (modifiers & kCtrlBit)
    scan = codes.ctrl;
  else if (modifiers & kShiftBit)
    scan = codes.shift;
  return scan == kUnreported ? dropped() : key(extendedKey(scan));
}

DecodeResult characterResult(std::uint8_t code) {
  return code == kUnreportedCharacter ? dropped() : key(characterKey(code));
}

// Alt and a character: the scan code of the PC key that carries it, on a US layout.
DecodeResult altKey(std::uint8_t character) {
  static constexpr std::string_view kTopRow = "qwertyuiop";
  static constexpr std::string_view kMiddleRow = "asdfghjkl";
  static constexpr std::string_view kBottomRow = "zxcvbnm";
  static constexpr std::string_view kDigits = "1234567890-=";
  static constexpr std::string_view kShiftedDigits = "!@#$%^&*()_+";
  constexpr std::uint8_t kTopRowScan = 16;
  constexpr std::uint8_t kMiddleRowScan = 30;
  constexpr std::uint8_t kBottomRowScan = 44;
  constexpr std::uint8_t kDigitsScan = 120;
  char c = static_cast<char>(character);
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c == ' ') return key(characterKey(' '));  // Alt+Space keeps its character
  const auto scanIn = [c](std::string_view row, std::uint8_t first) -> int {
    const auto at = row.find(c);
    return at == std::string_view::npos ? -1 : first + static_cast<int>(at);
  };
  for (const auto& [row, first] :
       {std::pair{kTopRow, kTopRowScan}, std::pair{kMiddleRow, kMiddleRowScan}, std::pair{kBottomRow, kBottomRowScan},
        std::pair{kDigits, kDigitsScan}, std::pair{kShiftedDigits, kDigitsScan}}) {
    const int scan = scanIn(row, first);
    if (scan >= 0) return key(extendedKey(static_cast<std::uint8_t>(scan)));
  }
  // Alt with punctuation, Backspace, Enter, Tab, Escape or a control key: the
  // enhanced keyboard's additions, dropped.
  return dropped();
}

// The numbers of a parameter string such as "1;5"; absent ones are 0.
struct Parameters {
  int values[4]{};
  int count = 0;
  bool valid = true;
};

Parameters parse(std::string_view text) {
  Parameters result;
  if (text.empty()) return result;
  result.count = 1;
  for (const char c : text) {
    if (c == ';') {
      if (result.count == 4) {
        result.valid = false;
        return result;
      }
      ++result.count;
    } else if (c >= '0' && c <= '9') {
      int& value = result.values[result.count - 1];
      if (value > kMaxParameterValue) {
        result.valid = false;  // no key has such a number; stop before it overflows
        return result;
      }
      value = value * 10 + (c - '0');
    } else {
      result.valid = false;  // private markers and intermediates: not a key we know
    }
  }
  return result;
}

// xterm's modifier parameter (2 Shift, 3 Alt, 5 Ctrl, ...) as modifier bits.
int modifierBits(int parameter) { return parameter > 1 ? parameter - 1 : 0; }

// The keys of CSI n ~: VT220 and xterm editing and function keys, rxvt's Home and End,
// and the F13-F20 of VT220 and rxvt, which stand for Shift+F3 to Shift+F10.
DecodeResult tildeKey(int number, int modifiers) {
  switch (number) {
    case 1:
    case 7: return pcKey(kHome, modifiers);
    case 2: return pcKey(kInsert, modifiers);
    case 3: return pcKey(kDelete, modifiers);
    case 4:
    case 8: return pcKey(kEnd, modifiers);
    case 5: return pcKey(kPageUp, modifiers);
    case 6: return pcKey(kPageDown, modifiers);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return pcKey(static_cast<PcKey>(kF1 + number - 11), modifiers);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return pcKey(static_cast<PcKey>(kF6 + number - 17), modifiers);
    case 23: return pcKey(kF11, modifiers);
    case 24: return pcKey(kF12, modifiers);
    case 25:
    case 26: return pcKey(static_cast<PcKey>(kF3 + number - 25), modifiers | kShiftBit);
    case 28:
    case 29: return pcKey(static_cast<PcKey>(kF5 + number - 28), modifiers | kShiftBit);
    case 31:
    case 32:
    case 33:
    case 34: return pcKey(static_cast<PcKey>(kF7 + number - 31), modifiers | kShiftBit);
    default: return dropped();
  }
}

// Keys named by a final letter, after CSI or SS3.
int letterKey(char final) {
  switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF2;
    case 'R': return kF3;
    case 'S': return kF4;
    default: return -1;
  }
}

// rxvt's lower-case arrows: after CSI with Shift, after SS3 with Ctrl.
int rxvtArrow(char final) {
  switch (final) {
    case 'a': return kUp;
    case 'b': return kDown;
    case 'c': return kRight;
    case 'd': return kLeft;
    default: return -1;
  }
}

// The keypad in application mode, after SS3: its characters.
int keypadCharacter(char final) {
  if (final >= 'p' && final <= 'y') return '0' + (final - 'p');
  switch (final) {
    case 'M': return 13;
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    case 'X': return '=';
    default: return -1;
  }
}

}  // namespace

void KeyDecoder::startSequence(State state, bool alt) {
  state_ = state;
  length_ = 0;
  overflow_ = false;
  altSequence_ = alt;
}

DecodeResult KeyDecoder::feed(std::uint8_t byte) {
  switch (state_) {
    case State::kGround: return ground(byte);
    case State::kEscape: return afterEscape(byte);
    case State::kEscapeEscape: return afterEscapeEscape(byte);
    case State::kCsi: return inCsi(byte);
    case State::kCsiLinux:
      state_ = State::kGround;
      // The Linux console's F1-F5: CSI [ A to CSI [ E.
      if (byte >= 'A' && byte <= 'E') return pcKey(static_cast<PcKey>(kF1 + (byte - 'A')), altSequence_ ? kAltBit : 0);
      return byte >= 0x20 && byte < kDel ? dropped() : abandon(byte);
    case State::kSs3: return inSs3(byte);
    case State::kUtf8: return inUtf8(byte);
  }
  return dropped();
}

DecodeResult KeyDecoder::expire() {
  const State state = state_;
  state_ = State::kGround;
  switch (state) {
    case State::kGround: return needMore();
    case State::kEscape: return key(kEscapeKey);  // nothing followed: Escape itself
    case State::kEscapeEscape: return dropped();  // Alt+Esc, which the PC drops
    case State::kSs3:
      // ESC O with nothing after it is Alt+O.
      return length_ == 0 && !altSequence_ ? altKey('o') : dropped();
    default: return dropped();  // a sequence cut short
  }
}

DecodeResult KeyDecoder::ground(std::uint8_t byte) {
  if (byte == kEsc) {
    startSequence(State::kEscape);
    return needMore();
  }
  if (byte == 0) return key(extendedKey(3));  // Ctrl+@, the PC's Ctrl+2
  if (byte == kDel) return key(characterKey(kBackspace));
  if (byte < 0x80 || charset_ == InputCharset::kSingleBytes) return characterResult(byte);
  alt_ = false;
  if (byte >= 0xC2 && byte <= 0xDF) {
    utf8Length_ = 2;
    codePoint_ = byte & 0x1Fu;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    utf8Length_ = 3;
    codePoint_ = byte & 0x0Fu;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    utf8Length_ = 4;
    codePoint_ = byte & 0x07u;
  } else {
    return dropped();  // not the start of a UTF-8 character
  }
  continuations_ = utf8Length_ - 1;
  state_ = State::kUtf8;
  return needMore();
}

DecodeResult KeyDecoder::afterEscape(std::uint8_t byte) {
  if (byte == '[') {
    startSequence(State::kCsi);
    return needMore();
  }
  if (byte == 'O') {
    startSequence(State::kSs3);
    return needMore();
  }
  if (byte == kEsc) {
    state_ = State::kEscapeEscape;  // Alt+Esc, or Alt and a key that sends a sequence
    return needMore();
  }
  state_ = State::kGround;
  if (byte >= 0x80 && charset_ == InputCharset::kUtf8) {
    const DecodeResult start = ground(byte);
    alt_ = true;  // Alt with a non-ASCII character: consumed whole, dropped
    return start.kind == DecodeResult::Kind::kNeedMore ? start : dropped();
  }
  if (byte >= 0x20 && byte < kDel) return altKey(byte);
  return dropped();  // Alt with Backspace, Enter, Tab or a control key
}

// ESC ESC [ and ESC ESC O begin a key with Alt (rxvt's Alt+Up is ESC ESC [ A); any
// other byte ends Alt+Esc, which is dropped, and starts afresh.
DecodeResult KeyDecoder::afterEscapeEscape(std::uint8_t byte) {
  if (byte == '[' || byte == 'O') {
    startSequence(byte == '[' ? State::kCsi : State::kSs3, true);
    return needMore();
  }
  return abandon(byte);
}

DecodeResult KeyDecoder::inCsi(std::uint8_t byte) {
  if (length_ == 0 && byte == '[') {
    state_ = State::kCsiLinux;
    return needMore();
  }
  // rxvt ends modified keys with $ (Shift), ^ (Ctrl) or @ (Ctrl+Shift).
  if (byte == '$' || (byte >= 0x40 && byte <= 0x7E)) {
    state_ = State::kGround;
    return finishCsi(static_cast<char>(byte));
  }
  if (byte >= 0x20 && byte <= 0x3F) return keepParameter(byte);
  return abandon(byte);
}

DecodeResult KeyDecoder::inSs3(std::uint8_t byte) {
  if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::kGround;
    return finishSs3(static_cast<char>(byte));
  }
  if (byte >= 0x30 && byte <= 0x3F) return keepParameter(byte);
  return abandon(byte);
}

DecodeResult KeyDecoder::keepParameter(std::uint8_t byte) {
  if (length_ < kMaxSequence)
    parameters_[length_++] = static_cast<char>(byte);
  else
    overflow_ = true;  // absurdly long: consumed to its end, then dropped
  return needMore();
}

DecodeResult KeyDecoder::inUtf8(std::uint8_t byte) {
  if ((byte & 0xC0) != 0x80) return abandon(byte);
  codePoint_ = (codePoint_ << 6) | (byte & 0x3Fu);
  if (--continuations_ > 0) return needMore();
  state_ = State::kGround;
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid =
      codePoint_ >= kSmallest[utf8Length_] && codePoint_ <= 0x10FFFF && !(codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF);
  if (!valid || alt_) return dropped();
  // Only the code page's upper half: its control pictures (such as the arrow that
  // shares code 27 with Escape) stand for control codes no one types as characters.
  const int glyph = cp437Of(codePoint_);
  return glyph < kFirstUpperGlyph ? dropped() : characterResult(static_cast<std::uint8_t>(glyph));
}

// A byte that cannot continue the sequence: the sequence so far is dropped and the
// byte starts afresh, so a key typed after a broken sequence is not lost.
DecodeResult KeyDecoder::abandon(std::uint8_t byte) {
  state_ = State::kGround;
  return ground(byte);
}

DecodeResult KeyDecoder::finishCsi(char final) {
  if (overflow_) return dropped();
  const Parameters parameters = parse({parameters_, length_});
  if (!parameters.valid) return dropped();
  const int first = parameters.values[0];
  const int alt = altSequence_ ? kAltBit : 0;
  const int modifiers = (parameters.count >= 2 ? modifierBits(parameters.values[1]) : 0) | alt;
  switch (final) {
    case '~': return parameters.count >= 1 ? tildeKey(first, modifiers) : dropped();
    case '$': return parameters.count == 1 ? tildeKey(first, kShiftBit | alt) : dropped();
    case '^': return parameters.count == 1 ? tildeKey(first, kCtrlBit | alt) : dropped();
    case '@': return parameters.count == 1 ? tildeKey(first, kCtrlBit | kShiftBit | alt) : dropped();
    case 'Z': return parameters.count == 0 && !alt ? key(extendedKey(kShiftTabScanCode)) : dropped();
    default: break;
  }
  if (const int which = letterKey(final); which >= 0) {
    // CSI A, CSI 1;5A; F1-F4 come this way only with a modifier.
    if (which >= kF1 && parameters.count < 2) return dropped();
    if (parameters.count > 2 || (parameters.count >= 1 && first > 1)) return dropped();
    return pcKey(static_cast<PcKey>(which), modifiers);
  }
  if (const int which = rxvtArrow(final); which >= 0 && parameters.count == 0)
    return pcKey(static_cast<PcKey>(which), kShiftBit | alt);
  return dropped();  // mouse reports, focus events, pastes and keys we do not know
}

DecodeResult KeyDecoder::finishSs3(char final) {
  if (overflow_) return dropped();
  const Parameters parameters = parse({parameters_, length_});
  if (!parameters.valid || parameters.count > 2) return dropped();
  // Old xterms put the modifier alone after SS3 (ESC O 5 A), newer ones as 1;5.
  const int alt = altSequence_ ? kAltBit : 0;
  const int modifiers = (parameters.count == 0 ? 0 : modifierBits(parameters.values[parameters.count - 1])) | alt;
  if (const int which = letterKey(final); which >= 0) return pcKey(static_cast<PcKey>(which), modifiers);
  if (parameters.count != 0) return dropped();
  if (const int which = rxvtArrow(final); which >= 0) return pcKey(static_cast<PcKey>(which), kCtrlBit | alt);
  if (alt) return dropped();  // Alt with a keypad key: the PC's Alt+number entry, not a key
  if (const int character = keypadCharacter(final); character >= 0)
    return key(characterKey(static_cast<std::uint8_t>(character)));
  return dropped();
}
