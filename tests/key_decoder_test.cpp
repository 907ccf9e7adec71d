#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "console/keys/key_decoder.h"
#include "tests/printers.h"

namespace {

// Input as it reaches the decoder: bytes, and the grace time passing with none.
struct Grace {};
using Event = std::variant<std::string, Grace>;
const Event kGrace = Grace{};

std::vector<KeyCode> decode(const std::vector<Event>& events, InputCharset charset = InputCharset::kUtf8) {
  KeyDecoder decoder(charset);
  std::vector<KeyCode> keys;
  const auto take = [&](const DecodeResult& result) {
    if (result.kind == DecodeResult::Kind::kKey) keys.push_back(result.key);
  };
  for (const Event& event : events) {
    if (std::holds_alternative<Grace>(event)) {
      if (decoder.pending()) take(decoder.expire());
      continue;
    }
    for (const char byte : std::get<std::string>(event)) take(decoder.feed(static_cast<std::uint8_t>(byte)));
  }
  if (decoder.pending()) take(decoder.expire());
  return keys;
}

KeyCode ch(int code) { return characterKey(static_cast<std::uint8_t>(code)); }
KeyCode ext(int scan) { return extendedKey(static_cast<std::uint8_t>(scan)); }

struct DecoderCase {
  const char* name;
  std::vector<Event> input;
  std::vector<KeyCode> keys;
  InputCharset charset = InputCharset::kUtf8;
};

void PrintTo(const DecoderCase& c, std::ostream* out) { *out << c.name; }

const std::string kEsc = "\x1b";

const DecoderCase kDecoderCases[] = {
    // Characters and control keys
    {"Letter", {std::string("a")}, {ch('a')}},
    {"Enter", {std::string("\r")}, {ch(13)}},
    {"CtrlC", {std::string("\x03")}, {ch(3)}},
    {"CtrlZ", {std::string("\x1a")}, {ch(26)}},
    {"Tab", {std::string("\t")}, {ch(9)}},
    {"BackspaceAsDel", {std::string("\x7f")}, {ch(8)}},
    {"BackspaceAsCtrlH", {std::string("\x08")}, {ch(8)}},
    {"CtrlAt", {std::string(1, '\0')}, {ext(3)}},
    {"ThreeKeysOldestFirst", {std::string("xyz")}, {ch('x'), ch('y'), ch('z')}},
    // Escape
    {"LoneEscape", {kEsc, kGrace}, {ch(27)}},
    {"EscapeThenKeyAfterGrace", {kEsc, kGrace, std::string("a")}, {ch(27), ch('a')}},
    {"EscapesApartAreTwoEscapes", {kEsc, kGrace, kEsc, kGrace}, {ch(27), ch(27)}},
    {"EscapeEscapeIsAltEscDropped", {kEsc + kEsc, kGrace}, {}},
    {"EscapeEscapeThenKeyKeepsTheKey", {kEsc + kEsc + "x"}, {ch('x')}},
    {"ThreeEscapesAreAltEscThenEscape", {kEsc + kEsc + kEsc, kGrace}, {ch(27)}},
    // rxvt-unicode's Alt with keys that send sequences: ESC, then the sequence
    {"RxvtAltUpDropped", {kEsc + kEsc + "[A"}, {}},
    {"RxvtAltLeftDropped", {kEsc + kEsc + "[D"}, {}},
    {"RxvtAltHomeDropped", {kEsc + kEsc + "[7~"}, {}},
    {"RxvtAltDeleteDropped", {kEsc + kEsc + "[3~"}, {}},
    {"RxvtAltPageDownDropped", {kEsc + kEsc + "[6~"}, {}},
    {"RxvtAltShiftUpDropped", {kEsc + kEsc + "[a"}, {}},
    {"RxvtCtrlAltLeftDropped", {kEsc + kEsc + "Od"}, {}},
    {"RxvtAltF1", {kEsc + kEsc + "[11~"}, {ext(104)}},
    {"RxvtAltF12", {kEsc + kEsc + "[24~"}, {ext(140)}},
    {"RxvtShiftAltF1IsAltF1", {kEsc + kEsc + "[23$"}, {ext(139)}},
    {"RxvtCtrlAltF1IsAltF1", {kEsc + kEsc + "[11^"}, {ext(104)}},
    {"AltSs3F1", {kEsc + kEsc + "OP"}, {ext(104)}},
    {"AltKeypadDropped", {kEsc + kEsc + "Op"}, {}},
    {"AltShiftTabDropped", {kEsc + kEsc + "[Z"}, {}},
    {"AltLinuxF1", {kEsc + kEsc + "[[A"}, {ext(104)}},
    {"AltSequenceCutShort", {kEsc + kEsc + "[", kGrace}, {}},
    {"AltSs3CutShortIsNotAltO", {kEsc + kEsc + "O", kGrace}, {}},
    {"AltSequenceThenKey", {kEsc + kEsc + "[Ax"}, {ch('x')}},
    // Alt and a character
    {"AltX", {kEsc + "x"}, {ext(45)}},
    {"AltShiftX", {kEsc + "X"}, {ext(45)}},
    {"AltQ", {kEsc + "q"}, {ext(16)}},
    {"AltA", {kEsc + "a"}, {ext(30)}},
    {"AltM", {kEsc + "m"}, {ext(50)}},
    {"Alt1", {kEsc + "1"}, {ext(120)}},
    {"Alt0", {kEsc + "0"}, {ext(129)}},
    {"AltMinus", {kEsc + "-"}, {ext(130)}},
    {"AltEquals", {kEsc + "="}, {ext(131)}},
    {"AltShift1", {kEsc + "!"}, {ext(120)}},
    {"AltSpace", {kEsc + " "}, {ch(' ')}},
    {"AltOAlone", {kEsc + "O", kGrace}, {ext(24)}},
    {"AltBackspaceDropped", {kEsc + "\x7f"}, {}},
    {"AltEnterDropped", {kEsc + "\r"}, {}},
    {"AltSemicolonDropped", {kEsc + ";"}, {}},
    // Cursor and editing keys
    {"Up", {kEsc + "[A"}, {ext(72)}},
    {"Down", {kEsc + "[B"}, {ext(80)}},
    {"Right", {kEsc + "[C"}, {ext(77)}},
    {"Left", {kEsc + "[D"}, {ext(75)}},
    {"HomeXterm", {kEsc + "[H"}, {ext(71)}},
    {"EndXterm", {kEsc + "[F"}, {ext(79)}},
    {"UpApplicationMode", {kEsc + "OA"}, {ext(72)}},
    {"HomeApplicationMode", {kEsc + "OH"}, {ext(71)}},
    {"HomeVt220", {kEsc + "[1~"}, {ext(71)}},
    {"Insert", {kEsc + "[2~"}, {ext(82)}},
    {"Delete", {kEsc + "[3~"}, {ext(83)}},
    {"EndVt220", {kEsc + "[4~"}, {ext(79)}},
    {"PageUp", {kEsc + "[5~"}, {ext(73)}},
    {"PageDown", {kEsc + "[6~"}, {ext(81)}},
    {"HomeRxvt", {kEsc + "[7~"}, {ext(71)}},
    {"EndRxvt", {kEsc + "[8~"}, {ext(79)}},
    {"ShiftTab", {kEsc + "[Z"}, {ext(15)}},
    // Function keys
    {"F1Ss3", {kEsc + "OP"}, {ext(59)}},
    {"F4Ss3", {kEsc + "OS"}, {ext(62)}},
    {"F1Vt220", {kEsc + "[11~"}, {ext(59)}},
    {"F5", {kEsc + "[15~"}, {ext(63)}},
    {"F6", {kEsc + "[17~"}, {ext(64)}},
    {"F10", {kEsc + "[21~"}, {ext(68)}},
    {"F11", {kEsc + "[23~"}, {ext(133)}},
    {"F12", {kEsc + "[24~"}, {ext(134)}},
    {"F1LinuxConsole", {kEsc + "[[A"}, {ext(59)}},
    {"F5LinuxConsole", {kEsc + "[[E"}, {ext(63)}},
    // Modifiers, xterm style
    {"ShiftF1", {kEsc + "[1;2P"}, {ext(84)}},
    {"ShiftF5", {kEsc + "[15;2~"}, {ext(88)}},
    {"ShiftF12", {kEsc + "[24;2~"}, {ext(136)}},
    {"ShiftUpIsUp", {kEsc + "[1;2A"}, {ext(72)}},
    {"CtrlLeft", {kEsc + "[1;5D"}, {ext(115)}},
    {"CtrlRight", {kEsc + "[1;5C"}, {ext(116)}},
    {"CtrlHome", {kEsc + "[1;5H"}, {ext(119)}},
    {"CtrlEnd", {kEsc + "[1;5F"}, {ext(117)}},
    {"CtrlPageUp", {kEsc + "[5;5~"}, {ext(132)}},
    {"CtrlPageDown", {kEsc + "[6;5~"}, {ext(118)}},
    {"CtrlF1", {kEsc + "[1;5P"}, {ext(94)}},
    {"CtrlF12", {kEsc + "[24;5~"}, {ext(138)}},
    {"AltF1", {kEsc + "[1;3P"}, {ext(104)}},
    {"AltF11", {kEsc + "[23;3~"}, {ext(139)}},
    {"MetaF1", {kEsc + "[1;9P"}, {ext(104)}},
    {"CtrlShiftF1CountsAsCtrl", {kEsc + "[1;6P"}, {ext(94)}},
    {"CtrlAltF1CountsAsAlt", {kEsc + "[1;7P"}, {ext(104)}},
    {"OldXtermShiftF1", {kEsc + "O2P"}, {ext(84)}},
    {"OldXtermCtrlF1", {kEsc + "O5P"}, {ext(94)}},
    // Keys the PC drops
    {"CtrlUpDropped", {kEsc + "[1;5A"}, {}},
    {"CtrlDownDropped", {kEsc + "[1;5B"}, {}},
    {"AltUpDropped", {kEsc + "[1;3A"}, {}},
    {"CtrlInsertDropped", {kEsc + "[2;5~"}, {}},
    {"CtrlDeleteDropped", {kEsc + "[3;5~"}, {}},
    {"CtrlUpDroppedThenKey", {kEsc + "[1;5Ax"}, {ch('x')}},
    // rxvt
    {"RxvtShiftUp", {kEsc + "[a"}, {ext(72)}},
    {"RxvtCtrlLeft", {kEsc + "Od"}, {ext(115)}},
    {"RxvtCtrlUpDropped", {kEsc + "Oa"}, {}},
    {"RxvtShiftInsert", {kEsc + "[2$"}, {ext(82)}},
    {"RxvtCtrlPageUp", {kEsc + "[5^"}, {ext(132)}},
    {"RxvtCtrlF1", {kEsc + "[11^"}, {ext(94)}},
    {"RxvtShiftF11", {kEsc + "[23$"}, {ext(135)}},
    {"RxvtShiftF3", {kEsc + "[25~"}, {ext(86)}},
    {"RxvtShiftF10", {kEsc + "[34~"}, {ext(93)}},
    // Keypad in application mode
    {"KeypadEnter", {kEsc + "OM"}, {ch(13)}},
    {"KeypadZero", {kEsc + "Op"}, {ch('0')}},
    // Unknown, malformed, cut short, absurdly long
    {"UnknownTildeKey", {kEsc + "[99~"}, {}},
    {"MouseReport", {kEsc + "[<0;12;5M"}, {}},
    {"FocusIn", {kEsc + "[I"}, {}},
    {"PasteStart", {kEsc + "[200~"}, {}},
    {"CsiCutShort", {kEsc + "[", kGrace}, {}},
    {"CsiParametersCutShort", {kEsc + "[1;", kGrace}, {}},
    {"Ss3ParameterCutShort", {kEsc + "O5", kGrace}, {}},
    {"LinuxCutShort", {kEsc + "[[", kGrace}, {}},
    {"CsiBrokenByControlKeepsTheKey", {kEsc + "[1;5\r"}, {ch(13)}},
    {"CsiBrokenByEscapeStartsAfresh", {kEsc + "[1" + kEsc + "[B"}, {ext(80)}},
    {"AbsurdlyLong", {kEsc + "[" + std::string(5000, '1') + "~" + "a"}, {ch('a')}},
    {"TooManyParameters", {kEsc + "[1;2;3;4;5~"}, {}},
    {"HugeParameter", {kEsc + "[123456789~"}, {}},
    {"ParameterTooLongForAnInt", {kEsc + "[" + std::string(31, '1') + "~z"}, {ch('z')}},
    // The parameter buffer's edge: a string that fills it is still a key; one byte
    // more and the sequence is dropped whole, with the key after it kept.
    {"ParametersFillTheBuffer", {kEsc + "[" + std::string(KeyDecoder::kMaxSequence - 1, '0') + "5~"}, {ext(73)}},
    {"ParametersOneBeyondTheBuffer", {kEsc + "[" + std::string(KeyDecoder::kMaxSequence, '0') + "5~z"}, {ch('z')}},
    {"Ss3ParametersFillTheBuffer", {kEsc + "O" + std::string(KeyDecoder::kMaxSequence - 1, '0') + "5P"}, {ext(94)}},
    {"Ss3ParametersOneBeyondTheBuffer", {kEsc + "O" + std::string(KeyDecoder::kMaxSequence, '0') + "5Pz"}, {ch('z')}},
    {"SplitAcrossReads", {kEsc, std::string("["), std::string("1;5"), std::string("D")}, {ext(115)}},
    // UTF-8
    {"Utf8InCodePage", {std::string("\xC3\xA9")}, {ch(0x82)}},
    {"Utf8MiddleDot", {std::string("\xC2\xB7")}, {ch(0xFA)}},
    {"Utf8ShadeBlock", {std::string("\xE2\x96\x91")}, {ch(0xB0)}},
    {"Utf8SuperscriptTwoIsUnreported", {std::string("\xC2\xB2")}, {}},
    {"Utf8NotInCodePage", {std::string("\xE2\x82\xAC")}, {}},
    {"Utf8ControlPictureIsNotEscape", {std::string("\xE2\x86\x90")}, {}},
    {"Utf8ControlPictureIsNotCtrlA", {std::string("\xE2\x98\xBA")}, {}},
    {"Utf8FourBytes", {std::string("\xF0\x9F\x98\x80") + "a"}, {ch('a')}},
    {"Utf8InvalidLead", {std::string("\xFF") + "a"}, {ch('a')}},
    {"Utf8Overlong", {std::string("\xC0\x80")}, {}},
    {"Utf8Surrogate", {std::string("\xED\xA0\x80")}, {}},
    {"Utf8CutShort", {std::string("\xC3"), kGrace, std::string("a")}, {ch('a')}},
    {"Utf8BrokenByAscii", {std::string("\xC3") + "a"}, {ch('a')}},
    {"AltUtf8Dropped", {kEsc + "\xC3\xA9"}, {}},
    // A terminal in a single-byte charset
    {"SingleByte", {std::string("\x82")}, {ch(0x82)}, InputCharset::kSingleBytes},
    {"SingleByte253Unreported", {std::string("\xFD") + "a"}, {ch('a')}, InputCharset::kSingleBytes},
};

class DecoderCases : public testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderCases, YieldsTheKeys) {
  const DecoderCase& c = GetParam();
  EXPECT_EQ(decode(c.input, c.charset), c.keys);
}

INSTANTIATE_TEST_SUITE_P(KeyDecoder, DecoderCases, testing::ValuesIn(kDecoderCases),
                         [](const testing::TestParamInfo<DecoderCase>& test) { return test.param.name; });

TEST(KeyDecoder, EscapeWaitsForTheGraceTime) {
  KeyDecoder decoder(InputCharset::kUtf8);
  EXPECT_EQ(decoder.feed(27).kind, DecodeResult::Kind::kNeedMore);
  EXPECT_TRUE(decoder.pending());
  const DecodeResult result = decoder.expire();
  EXPECT_EQ(result.kind, DecodeResult::Kind::kKey);
  EXPECT_EQ(result.key, kEscapeKey);
  EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoder, KeysDifferFromEscape) {
  EXPECT_NE(kNoKey, kEscapeKey);
  EXPECT_NE(extendedKey(72), kEscapeKey);
  EXPECT_NE(extendedKey(27), kEscapeKey);
  EXPECT_EQ(characterKey(27), kEscapeKey);
}

}  // namespace
