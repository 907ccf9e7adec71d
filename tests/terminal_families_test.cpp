// The whole advertisement drawn for each terminal family into libvterm, through the
// program's own console with its one write per wait: the picture, the sequences each
// family may be sent, the rule that no frame moves a cell it does not change even
// for a moment, and what a frame costs.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "advert/sequence.h"
#include "console/screen_console.h"
#include "tests/display_harness.h"
#include "tests/picture.h"
#include "tests/recording_console.h"

namespace {

constexpr int kFramesPerPass = static_cast<int>(MarqueeText.size()) + kMarqueeWidth;

struct Family {
  const char* name;
  const char* term;
  const char* colorterm;
  Charset locale;
  std::set<int> sgr;         // the SGR parameters it may be sent; 38 and 48 with 2;r;g;b
  std::string finals;        // the CSI finals it may be sent, besides m and H
  bool movesByCount;         // CSI n C and CSI n D with a count
  std::string erase;         // the parameter of its ED
  std::string cursor;        // its hide and show: "?25" (h and l), "=" (the SCO forms), or none
  bool cancels;              // CAN may be sent
  double medianFrameBytes;   // what a marquee frame costs over a whole pass, as the README says
  std::size_t maxFrameBytes;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

std::set<int> range(std::set<int> set, int first, int last) {
  for (int value = first; value <= last; ++value) set.insert(value);
  return set;
}

const std::set<int> kSixteen = range(range({0, 40}, 30, 37), 90, 97);
const std::set<int> kBoldBright = range({0, 1, 22, 40}, 30, 37);
const std::set<int> kPcAnsi = range({0, 1, 40}, 30, 37);
const std::set<int> kBoldOnly = {0, 1};

const Family kFamilies[] = {
    {"Xterm", "xterm-256color", nullptr, Charset::kUtf8, kSixteen, "CDPK@J", true, "2", "?25", true, 57, 59},
    {"XtermTrueColor", "xterm-256color", "truecolor", Charset::kUtf8, {0, 38, 48}, "CDPK@J", true, "2", "?25", true, 57, 59},
    {"XtermInTheCLocale", "xterm-256color", nullptr, Charset::kAscii, kSixteen, "CDPK@J", true, "2", "?25", true, 57, 57},
    {"Tmux", "tmux-256color", nullptr, Charset::kUtf8, kSixteen, "CDPK@J", true, "2", "?25", true, 57, 59},
    {"LinuxConsole", "linux", nullptr, Charset::kUtf8, kBoldBright, "CDPK@J", true, "2", "?25", true, 57, 59},
    {"Vt220", "vt220", nullptr, Charset::kUtf8, kBoldOnly, "CDPK@J", true, "2", "?25", true, 57, 59},
    {"Vt100", "vt100", nullptr, Charset::kUtf8, kBoldOnly, "CDKJ", true, "2", "?25", true, 57, 59},
    {"Ansi", "ansi", nullptr, Charset::kUtf8, kPcAnsi, "CDPK@J", true, "", "", false, 57, 57},
    {"AnsiBbs", "ansi-bbs", nullptr, Charset::kUtf8, kPcAnsi, "CDPK@J", true, "", "", false, 57, 57},
    {"AnsiSys", "ansi.sys", nullptr, Charset::kUtf8, kPcAnsi, "CKJ", false, "2", "", false, 60, 60},
    {"PcAnsi", "pcansi", nullptr, Charset::kUtf8, kPcAnsi, "CDKJ", false, "", "", false, 60, 60},
    {"PcAnsiMono", "pcansi-m", nullptr, Charset::kUtf8, kBoldOnly, "CDKJ", false, "", "", false, 60, 60},
    {"Cons25", "cons25", nullptr, Charset::kUtf8, kPcAnsi, "CDPK@J", true, "", "", false, 57, 57},
    {"ScoAnsi", "scoansi", nullptr, Charset::kUtf8, kPcAnsi, "CDPK@J", true, "2", "=", false, 57, 57},
};

// Whether every byte sent is one this family understands.
testing::AssertionResult onlyWhatTheFamilyKnows(std::string_view bytes, const Family& family, Charset charset) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == 0x08) continue;  // BS, which every terminal moves back by
    if (byte == 0x18 && family.cancels) continue;
    if (byte >= 0x80 && charset == Charset::kAscii)
      return testing::AssertionFailure() << "byte " << int(byte) << " to an ASCII terminal";
    if (byte >= 0x20 && byte != 0x7F) continue;
    if (byte != 0x1B || at + 1 >= bytes.size() || bytes[at + 1] != '[')
      return testing::AssertionFailure() << "control byte " << int(byte) << " at " << at;
    std::size_t end = at + 2;
    while (end < bytes.size() && std::string_view("0123456789;?=").find(bytes[end]) != std::string_view::npos) ++end;
    if (end >= bytes.size()) return testing::AssertionFailure() << "a sequence cut short";
    const std::string parameters(bytes.substr(at + 2, end - at - 2));
    const char final = bytes[end];
    const auto fail = [&] {
      return testing::AssertionFailure() << "ESC [ " << parameters << " " << final << " to " << family.name;
    };
    if (!parameters.empty() && (parameters[0] == '?' || parameters[0] == '=')) {
      const bool known = (family.cursor == "?25" && parameters == "?25" && (final == 'h' || final == 'l')) ||
                         (family.cursor == "=" && (parameters == "=14;12" || parameters == "=10;12") && final == 'C');
      if (!known) return fail();
    } else if (final == 'm') {
      std::vector<int> values;
      std::size_t from = 0;
      while (from <= parameters.size()) {
        const std::size_t semicolon = std::min(parameters.find(';', from), parameters.size());
        values.push_back(semicolon == from ? 0 : std::stoi(parameters.substr(from, semicolon - from)));
        from = semicolon + 1;
      }
      for (std::size_t index = 0; index < values.size(); ++index) {
        if (!family.sgr.count(values[index])) return fail();
        if (values[index] == 38 || values[index] == 48) index += 4;  // 2;r;g;b
      }
    } else if (final == 'H') {
    } else if (family.finals.find(final) == std::string::npos) {
      return fail();
    } else if ((final == 'C' || final == 'D') && !parameters.empty() && !family.movesByCount) {
      return fail();
    } else if (final == 'J' && parameters != family.erase) {
      return fail();
    } else if (final == 'K' && !parameters.empty()) {
      return fail();
    }
    at = end;
  }
  return testing::AssertionSuccess();
}

// Cells look alike as the display compares them: the glyph, and the colour of a glyph.
bool alike(const ShownCell& a, const ShownCell& b) {
  return a.character == b.character && (a.character == U' ' || (a.foreground == b.foreground && a.bold == b.bold));
}

// The program's console on a terminal of this family: each wait sends what changed,
// and each send is checked as it reaches the terminal.
class FamilyConsole final : public ScreenConsole {
 public:
  FamilyConsole(const Family& family, const TerminalProfile& profile)
      : family_(family), profile_(profile), terminal_(kScreenRows, kScreenColumns), sink_(*this) {
    showAs(terminal_, profile);
    showOn(sink_, profile, kScreenRows, kScreenColumns);
  }
  // Escape at the start of the second pass: a whole pass of frames is drawn.
  KeyCode pollKey() override { return ++polls_ == kFramesPerPass + 2 ? kEscapeKey : kNoKey; }
  void pause(float) override {
    flush();
    ++pauses_;
  }

  const VtermScreen& terminal() const { return terminal_; }
  std::vector<std::size_t> frameBytes;
  std::vector<std::string> failures;

 protected:
  void finishProgram() override {
    ended_ = true;  // the cursor is shown now
    finishDrawing();
    throw ProgramEnded{};
  }

 private:
  struct Sink final : OutputSink {
    explicit Sink(FamilyConsole& owner) : console(owner) {}
    void send(std::string_view bytes) override { console.receive(bytes); }
    FamilyConsole& console;
  };

  void fail(const std::string& what) {
    if (failures.size() < 5) failures.push_back(what + " (write " + std::to_string(sends_) + ")");
  }

  void receive(std::string_view bytes) {
    ++sends_;
    if (const auto known = onlyWhatTheFamilyKnows(bytes, family_, profile_.charset); !known) fail(known.message());
    // One write per wait: none follows another with no pause between them.
    if (pauses_ == lastSendPauses_) fail("two writes in one wait");
    lastSendPauses_ = pauses_;
    const bool frame = pauses_ >= 1 && pauses_ < kFramesPerPass;
    if (!frame) {
      terminal_.feed(bytes);
    } else {
      frameBytes.push_back(bytes.size());
      feedCheckingEveryByte(bytes);
    }
    if (!ended_ && !showsModel(terminal_, screen(), profile_)) fail(showsModel(terminal_, screen(), profile_).message());
    // The title with its ornaments goes out whole, in the first write.
    // (libvterm shows code page 437 as its Unicode characters.)
    const Charset shown = profile_.charset == Charset::kCp437 ? Charset::kUtf8 : profile_.charset;
    if (sends_ == 1 && !(showsLogo(terminal_, shown) && terminal_.cell(kMarqueeRow, 69).character != U' '))
      fail("the first write does not hold the whole title");
  }

  // A terminal may paint between any two bytes: after each, every cell of the row
  // that the frame does not change shows what it showed before.
  void feedCheckingEveryByte(std::string_view bytes) {
    std::vector<ShownCell> before;
    std::vector<bool> changes;
    for (int column = 1; column <= kScreenColumns; ++column) {
      before.push_back(terminal_.cell(kMarqueeRow, column));
      const Cell& want = screen().cell(kMarqueeRow, column);
      changes.push_back(before.back().character != decodeUtf8(glyphBytes(Charset::kUtf8, want.glyph))[0] ||
                        (want.glyph != kBlankGlyph && before.back().foreground != foregroundOf(want.attribute)));
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      terminal_.feed(bytes.substr(at, 1));
      for (int column = 1; column <= kScreenColumns; ++column) {
        const auto index = static_cast<std::size_t>(column - 1);
        if (!changes[index] && !alike(terminal_.cell(kMarqueeRow, column), before[index])) {
          fail("column " + std::to_string(column) + " moved after byte " + std::to_string(at) + " of a frame");
          return terminal_.feed(bytes.substr(at + 1));
        }
      }
    }
  }

  const Family& family_;
  TerminalProfile profile_;
  VtermScreen terminal_;
  Sink sink_;
  int polls_ = 0;
  int pauses_ = 0;
  int sends_ = 0;
  int lastSendPauses_ = -1;
  bool ended_ = false;

};

class Families : public testing::TestWithParam<Family> {};

TEST_P(Families, TheWholeAdvertisementAsTheFamilyShowsIt) {
  const Family& family = GetParam();
  const TerminalProfile profile = profileFor(family.term, family.colorterm, family.locale);
  FamilyConsole console(family, profile);
  EXPECT_THROW(runAdvert(console), ProgramEnded);
  EXPECT_EQ(console.failures, std::vector<std::string>{});
  EXPECT_TRUE(showsCredit(console.terminal()));

  std::vector<std::size_t> bytes = console.frameBytes;
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(kFramesPerPass - 3));
  std::sort(bytes.begin(), bytes.end());
  const double median = static_cast<double>(bytes[bytes.size() / 2]);
  RecordProperty("median_frame_bytes", std::to_string(median));
  RecordProperty("max_frame_bytes", std::to_string(bytes.back()));
  EXPECT_LE(median, family.medianFrameBytes) << "the README's figure for " << family.name;
  EXPECT_LE(bytes.back(), family.maxFrameBytes) << "the README's figure for " << family.name;
}

INSTANTIATE_TEST_SUITE_P(TerminalFamilies, Families, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family>& test) { return test.param.name; });

}  // namespace
