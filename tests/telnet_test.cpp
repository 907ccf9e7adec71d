#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "console/caller/telnet.h"
#include "tests/telnet_verbs.h"

namespace {

using namespace telnet;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out += static_cast<char>(value);
  return out;
}

const std::string kOpening = bytes({kIac, kWill, kEcho, kIac, kWill, kSuppressGoAhead, kIac, kWill, kBinary, kIac, kDo,
                                    kBinary, kIac, kDo, kTerminalType, kIac, kDo, kWindowSize});
const std::string kSendType = bytes({kIac, kSb, kTerminalType, kTypeSend, kIac, kSe});

std::string sub(std::string body) { return bytes({kIac, kSb}) + body + bytes({kIac, kSe}); }
std::string naws(int columns, int rows) {
  std::string body = bytes({kWindowSize, columns >> 8, columns & 0xFF, rows >> 8, rows & 0xFF});
  std::string doubled;
  for (const char byte : body) {
    doubled += byte;
    if (static_cast<std::uint8_t>(byte) == kIac) doubled += byte;
  }
  return sub(doubled);
}
std::string typeIs(const std::string& name) { return sub(bytes({kTerminalType, kTypeIs}) + name); }
std::string cmd(int verb, int option) { return bytes({kIac, verb, option}); }

struct CodecCase {
  const char* name;
  std::string input;
  std::string data;
  std::string replies;
  std::optional<std::string> type{};
  std::optional<WindowSize> window{};
  bool typeRefused = false;
  bool windowRefused = false;
  bool opened = true;  // the program sent its opening first
};

void PrintTo(const CodecCase& c, std::ostream* out) { *out << c.name; }

const std::string kWillType = cmd(kWill, kTerminalType);
const std::string kWillWindow = cmd(kWill, kWindowSize);

const CodecCase kCodecCases[] = {
    // Plain data, and what the protocol makes of CR and 255
    {"PlainKeys", "abc\x1b", "abc\x1b", ""},
    {"DoubledIacIsOne255", bytes({'a', kIac, kIac, 'b'}), bytes({'a', 255, 'b'}), ""},
    {"CrNulIsOneEnter", bytes({13, 0, 'x'}), "\rx", ""},
    {"CrLfIsOneEnter", "\r\nx", "\rx", ""},
    {"BareCrIsEnter", "\rx", "\rx", ""},
    {"CrCrLfIsTwoEnters", "\r\r\n", "\r\r", ""},
    {"LfAloneStays", "\nx", "\nx", ""},
    {"NulAloneStays", bytes({'a', 0}), bytes({'a', 0}), ""},
    // Commands that change nothing
    {"InterruptBreakAreYouThere", bytes({'a', kIac, 244, kIac, 243, kIac, 246, 'b'}), "ab", ""},
    {"NopGoAheadDataMark", bytes({kIac, 241, kIac, 249, kIac, 242, 'x'}), "x", ""},
    {"UnknownCommandByte", bytes({kIac, 7, 'x'}), "x", ""},
    {"StraySubnegotiationEnd", bytes({kIac, kSe, 'x'}), "x", ""},
    // Answers to the program's opening: no reply to an agreement or a refusal
    {"AgreesToEchoAndGoAhead", cmd(kDo, kEcho) + cmd(kDo, kSuppressGoAhead), "", ""},
    {"RefusesEcho", cmd(kDont, kEcho), "", ""},
    {"AgreesToBinaryBothWays", cmd(kDo, kBinary) + cmd(kWill, kBinary), "", ""},
    {"WillTellItsType", kWillType, "", kSendType},
    {"TellsItsType", kWillType + typeIs("XTERM-256COLOR"), "", kSendType, "XTERM-256COLOR"},
    {"RefusesItsType", cmd(kWont, kTerminalType), "", "", std::nullopt, std::nullopt, true},
    {"TellsItsWindow", kWillWindow + naws(80, 25), "", "", std::nullopt, WindowSize{25, 80}},
    {"WindowWithA255", kWillWindow + naws(255, 511), "", "", std::nullopt, WindowSize{511, 255}},
    {"WindowZeroByZero", kWillWindow + naws(0, 0), "", "", std::nullopt, WindowSize{0, 0}},
    {"WindowHuge", kWillWindow + naws(65535, 65535), "", "", std::nullopt, WindowSize{65535, 65535}},
    {"LatestWindowCounts", kWillWindow + naws(80, 25) + naws(132, 50), "", "", std::nullopt, WindowSize{50, 132}},
    {"RefusesItsWindow", cmd(kWont, kWindowSize), "", "", std::nullopt, std::nullopt, false, true},
    {"WindowOfWrongLength", kWillWindow + sub(bytes({kWindowSize, 0, 80, 0})), "", ""},
    // What the program does not do, or does not let the caller do, is refused
    {"ClientOffersToEcho", cmd(kWill, kEcho), "", cmd(kDont, kEcho)},
    {"ClientAsksForOurType", cmd(kDo, kTerminalType), "", cmd(kWont, kTerminalType)},
    {"UnknownOptionAsked", cmd(kDo, 5), "", cmd(kWont, 5)},
    {"UnknownOptionOffered", cmd(kWill, 39), "", cmd(kDont, 39)},
    {"RefusalOfWhatIsOffNeedsNoAnswer", cmd(kDont, 5) + cmd(kWont, 5), "", ""},
    {"ClientMayStopGoAheads", cmd(kWill, kSuppressGoAhead), "", cmd(kDo, kSuppressGoAhead)},
    // Offered, withdrawn and offered again: each change answered once
    {"WindowWithdrawnAndOffered", kWillWindow + cmd(kWont, kWindowSize) + kWillWindow, "",
     cmd(kDont, kWindowSize) + cmd(kDo, kWindowSize), std::nullopt, std::nullopt, false, true},
    {"RepeatedAgreementIsQuiet", cmd(kDo, kEcho) + cmd(kDo, kEcho) + cmd(kWill, kBinary) + cmd(kWill, kBinary), "", ""},
    {"EchoWithdrawn", cmd(kDo, kEcho) + cmd(kDont, kEcho), "", cmd(kWont, kEcho)},
    // Subnegotiations that are too long, unfinished or unasked for
    {"OverlongTypeGivesNoName", kWillType + typeIs(std::string(10000, 'a')) + "x", "x", kSendType, ""},
    {"TypeWith255Inside", kWillType + typeIs(bytes({'a', kIac, kIac, 'b'})), "", kSendType, bytes({'a', 255, 'b'})},
    {"SubnegotiationCutByCommand", kWillWindow + bytes({kIac, kSb, kWindowSize, 0, 80}) + cmd(kWill, kEcho) + "x", "x",
     cmd(kDont, kEcho)},
    {"EndlessSubnegotiationSwallowsData", bytes({kIac, kSb, 99}) + std::string(100000, 'x'), "", ""},
    {"EmptySubnegotiation", sub("") + "x", "x", ""},
    {"TypeBeforeItIsOffered", typeIs("vt100"), "", ""},
    {"WindowBeforeItIsOffered", naws(80, 25), "", ""},
    {"TypeAskedOnceOnly", kWillType + typeIs("ansi") + cmd(kWont, kTerminalType) + kWillType, "",
     kSendType + cmd(kDont, kTerminalType) + cmd(kDo, kTerminalType), "ansi"},
    // A client that negotiates before it hears the program
    {"UnaskedOfferOfType", kWillType, "", cmd(kDo, kTerminalType) + kSendType, std::nullopt, std::nullopt, false, false,
     false},
    {"UnaskedRefusalIsQuiet", cmd(kWont, kTerminalType) + cmd(kDont, kEcho), "", "", std::nullopt, std::nullopt, false,
     false, false},
};

TelnetInput run(const CodecCase& c, const std::vector<std::string>& pieces) {
  TelnetCodec codec;
  if (c.opened) {
    EXPECT_EQ(telnetVerbs(codec.open()), telnetVerbs(kOpening));
  }
  TelnetInput input;
  for (const std::string& piece : pieces) codec.feed(piece, input);
  return input;
}

void expectCase(const CodecCase& c, const TelnetInput& input, const std::string& how) {
  EXPECT_EQ(input.data, c.data) << how;
  EXPECT_EQ(telnetVerbs(input.replies), telnetVerbs(c.replies)) << how;
  EXPECT_EQ(input.terminalType, c.type) << how;
  ASSERT_EQ(input.windowSize.has_value(), c.window.has_value()) << how;
  if (c.window) {
    EXPECT_EQ(input.windowSize->columns, c.window->columns) << how;
    EXPECT_EQ(input.windowSize->rows, c.window->rows) << how;
  }
  EXPECT_EQ(input.terminalTypeRefused, c.typeRefused) << how;
  EXPECT_EQ(input.windowSizeRefused, c.windowRefused) << how;
}

class TelnetCodecCases : public ::testing::TestWithParam<CodecCase> {};

TEST_P(TelnetCodecCases, WholeAndSplitAtEveryByte) {
  const CodecCase& c = GetParam();
  expectCase(c, run(c, {c.input}), "fed whole");
  if (c.input.size() > 200) return;  // the long cases: whole and byte by byte below
  for (std::size_t at = 1; at < c.input.size(); ++at)
    expectCase(c, run(c, {c.input.substr(0, at), c.input.substr(at)}), "split at " + std::to_string(at));
}

TEST_P(TelnetCodecCases, OneByteAtATime) {
  const CodecCase& c = GetParam();
  std::vector<std::string> pieces;
  for (const char byte : c.input) pieces.emplace_back(1, byte);
  expectCase(c, run(c, pieces), "byte by byte");
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetCodecCases, ::testing::ValuesIn(kCodecCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(TelnetCodec, TheOpeningEnablesWhatTheCallerAgreesTo) {
  TelnetCodec codec;
  codec.open();
  TelnetInput input;
  codec.feed(cmd(kDo, kEcho) + cmd(kDo, kSuppressGoAhead) + cmd(kDont, kBinary) + kWillWindow, input);
  EXPECT_TRUE(codec.enabledHere(kEcho));
  EXPECT_TRUE(codec.enabledHere(kSuppressGoAhead));
  EXPECT_FALSE(codec.enabledHere(kBinary));
  EXPECT_FALSE(codec.enabledThere(kBinary));  // asked, not yet answered
  EXPECT_TRUE(codec.enabledThere(kWindowSize));
  EXPECT_FALSE(codec.enabledThere(kEcho));
}

// A broken peer that sends back whatever it gets, or one that turns every answer
// round: the talk dies out within a few rounds, as the Q method promises.
TEST(TelnetCodec, NoOptionIsNegotiatedInALoop) {
  const auto swapped = [](std::string replies) {
    for (std::size_t at = 0; at + 2 < replies.size(); ++at) {
      if (static_cast<std::uint8_t>(replies[at]) != kIac) continue;
      const auto verb = static_cast<std::uint8_t>(replies[at + 1]);
      if (verb == kSb) break;
      static const std::uint8_t opposite[] = {kWont, kWill, kDont, kDo};  // WILL WONT DO DONT
      if (verb >= kWill && verb <= kDont) replies[at + 1] = static_cast<char>(opposite[verb - kWill]);
      at += 2;
    }
    return replies;
  };
  for (const bool contrary : {false, true}) {
    TelnetCodec codec;
    std::string toPeer = codec.open();
    int rounds = 0;
    for (; !toPeer.empty() && rounds < 10; ++rounds) {
      TelnetInput input;
      codec.feed(contrary ? swapped(toPeer) : toPeer, input);
      EXPECT_TRUE(input.data.empty());
      toPeer = input.replies;
    }
    EXPECT_LT(rounds, 4) << (contrary ? "contrary peer" : "mirror");
  }
}

// Two sides that keep to the method, one opening as the program does, settle at once.
TEST(TelnetCodec, TwoCodecsSettle) {
  TelnetCodec program;
  TelnetCodec client;
  std::string toClient = program.open();
  std::string toProgram;
  int rounds = 0;
  for (; !(toClient.empty() && toProgram.empty()) && rounds < 10; ++rounds) {
    TelnetInput atClient;
    client.feed(toClient, atClient);
    TelnetInput atProgram;
    program.feed(toProgram, atProgram);
    toClient = atProgram.replies;
    toProgram = atClient.replies;
  }
  EXPECT_LT(rounds, 4);
  EXPECT_TRUE(program.enabledThere(kBinary));
  EXPECT_TRUE(program.enabledHere(kBinary));
  EXPECT_FALSE(program.enabledHere(kEcho)) << "the client codec does not let the program echo";
}

TEST(TelnetCodec, OfferedAndWithdrawnAThousandTimesCostsOneAnswerEach) {
  TelnetCodec codec;
  codec.open();
  std::string flood;
  for (int round = 0; round < 1000; ++round) flood += kWillWindow + cmd(kWont, kWindowSize);
  TelnetInput input;
  codec.feed(flood, input);
  EXPECT_LE(input.replies.size(), flood.size());
  EXPECT_FALSE(codec.enabledThere(kWindowSize));
}

TEST(TelnetCodec, HoldsNoMemoryThatGrowsWithInput) {
  static_assert(sizeof(TelnetCodec) < 2048);
  TelnetCodec codec;
  codec.open();
  TelnetInput input;
  const std::string megabyte(1 << 20, 'y');
  codec.feed(bytes({kIac, kSb, kTerminalType, kTypeIs}), input);
  codec.feed(megabyte, input);
  codec.feed(bytes({kIac, kSe}) + "z", input);
  EXPECT_EQ(input.data, "z");
  EXPECT_FALSE(input.terminalType.has_value()) << "the type was never offered";
}

// A timing mark is answered with WILL or WONT once the caller got that far; the
// answer negotiates nothing. Unasked, the same command is an offer, and refused.
TEST(TelnetCodec, TimingMarksAreAnsweredNotNegotiated) {
  TelnetCodec codec;
  codec.open();
  EXPECT_EQ(telnetVerbs(codec.mark()), "IAC DO TM");
  EXPECT_EQ(telnetVerbs(codec.mark()), "IAC DO TM");
  EXPECT_EQ(codec.marksWaiting(), 2);
  TelnetInput input;
  codec.feed(cmd(kWill, kTimingMark) + "a" + cmd(kWont, kTimingMark), input);
  EXPECT_EQ(input.marksAnswered, 2);
  EXPECT_EQ(input.replies, "");
  EXPECT_EQ(input.data, "a");
  EXPECT_FALSE(codec.enabledThere(kTimingMark));
  TelnetInput unasked;
  codec.feed(cmd(kWill, kTimingMark), unasked);
  EXPECT_EQ(unasked.marksAnswered, 0);
  EXPECT_EQ(telnetVerbs(unasked.replies), "IAC DONT TM");
  for (int mark = 0; mark < kMostMarksWaiting; ++mark) codec.mark();
  EXPECT_EQ(codec.mark(), "") << "more marks than may wait";
}

TEST(TelnetCodec, HeardOnceTheCallerNegotiates) {
  TelnetCodec codec;
  codec.open();
  TelnetInput input;
  codec.feed("plain keys\r", input);
  EXPECT_FALSE(codec.heard());
  codec.feed(cmd(kDo, kEcho), input);
  EXPECT_TRUE(codec.heard());
}

TEST(TelnetOutput, EveryByte255IsDoubled) {
  EXPECT_EQ(telnetEscaped(""), "");
  EXPECT_EQ(telnetEscaped("plain\r\n"), "plain\r\n");
  EXPECT_EQ(telnetEscaped(bytes({255})), bytes({255, 255}));
  EXPECT_EQ(telnetEscaped(bytes({'a', 255, 255, 'b', 254})), bytes({'a', 255, 255, 255, 255, 'b', 254}));
}

struct NameCase {
  const char* type;
  std::optional<std::string> name;
};

TEST(TerminalName, OnlyPlainNamesAreLookedUp) {
  const NameCase cases[] = {
      {"ANSI", "ansi"},
      {"XTERM-256COLOR", "xterm-256color"},
      {"ansi.sys", "ansi.sys"},
      {"rxvt-unicode+x_y", "rxvt-unicode+x_y"},
      {"", std::nullopt},
      {"..", std::nullopt},
      {".hidden", std::nullopt},
      {"-xterm", std::nullopt},
      {"a/b", std::nullopt},
      {"../../etc/passwd", std::nullopt},
      {"xterm\n", std::nullopt},
      {"xt rm", std::nullopt},
      {"\xc3\xa9t\xc3\xa9", std::nullopt},
  };
  for (const NameCase& c : cases) EXPECT_EQ(terminalNameOf(c.type), c.name) << c.type;
  EXPECT_EQ(terminalNameOf(std::string(64, 'a')), std::string(64, 'a'));
  EXPECT_EQ(terminalNameOf(std::string(65, 'a')), std::nullopt);
  EXPECT_EQ(terminalNameOf(std::string_view("vt\0100", 6)), std::nullopt);
}

}  // namespace
