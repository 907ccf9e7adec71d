// The whole advertisement drawn through the program's own console, with its one write
// per wait, for terminals as their installed terminfo descriptions say: every
// sequence sent is one the description holds, the picture is right where libvterm
// can show it, no frame moves a cell it does not change even for a moment, and what
// a frame costs.
#include <algorithm>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "advert/sequence.h"
#include "console/description/terminal_description.h"
#include "console/description/terminal_spelling.h"
#include "console/description/terminfo_parameters.h"
#include "console/description/terminfo_reader.h"
#include "console/screen/screen_console.h"
#include "console/terminal/terminal_mode.h"
#include "tests/display_harness.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_pair.h"
#include "tests/recording_console.h"
#include "tests/terminfo_checks.h"

namespace {

constexpr int kFramesPerPass = static_cast<int>(MarqueeText.size()) + kMarqueeWidth;

bool isSgr(std::string_view text) {
  return text.size() >= 3 && text.substr(0, 2) == "\x1b[" && text.back() == 'm' &&
         text.find_first_not_of("0123456789;", 2) == text.size() - 1;
}

// What a description lets the program send: its capabilities expanded over the
// parameters the grid can need, and the SGR parameters its colour strings hold.
struct Allowed {
  std::unordered_set<std::string> sequences;
  std::size_t longest = 0;
  std::set<std::string> sgrParameters;
  bool trueColor = false;

  void add(const std::string& sequence) {
    if (sequence.empty()) return;
    sequences.insert(sequence);
    longest = std::max(longest, sequence.size());
    if (!isSgr(sequence)) return;
    const std::string_view parameters = std::string_view(sequence).substr(2, sequence.size() - 3);
    for (std::size_t from = 0; from <= parameters.size();) {
      const std::size_t semicolon = std::min(parameters.find(';', from), parameters.size());
      const std::string_view one = parameters.substr(from, semicolon - from);
      sgrParameters.insert(one.empty() ? "0" : std::string(one));
      from = semicolon + 1;
    }
  }
};

Allowed allowedBy(const TerminfoEntry& entry) {
  using namespace terminfo;
  Allowed allowed;
  const auto capability = [&](int index) { return std::string(entry.string(index).value_or("")); };
  for (const int index :
       {kCarriageReturn, kCursorDown, kCursorRight, kCursorLeft, kCursorHome, kClearScreen, kClrEol, kCursorInvisible,
        kCursorNormal, kExitAttributeMode, kEnterBoldMode, kInsertCharacter, kDeleteCharacter})
    allowed.add(withoutPadding(capability(index)));  // no parameters: as written
  for (int row = 0; row < kScreenRows; ++row)
    for (int column = 0; column < kScreenColumns; ++column)
      allowed.add(expanded(capability(kCursorAddress), {row, column}));
  for (int count = 1; count <= kScreenColumns; ++count)
    for (const int index : {kParmRightCursor, kParmLeftCursor, kParmIch, kParmDch})
      allowed.add(expanded(capability(index), {count}));
  for (int color = 0; color < 16; ++color)
    for (const int index : {kSetAForeground, kSetForeground}) allowed.add(expanded(capability(index), {color}));
  for (const int index : {kSetABackground, kSetBackground}) allowed.add(expanded(capability(index), {0}));
  for (int color = 0; color < 16; ++color)  // a direct-colour description takes the palette
    allowed.add(expanded(capability(kSetAForeground), {paletteRgb(static_cast<ColorIndex>(color))}));
  return allowed;
}

// Whether every byte sent is a glyph or a sequence the description allows, and the
// glyphs stay in the charset.
testing::AssertionResult onlyWhatTheDescriptionHolds(std::string_view bytes, const Allowed& allowed, Charset charset) {
  for (std::size_t at = 0; at < bytes.size();) {
    bool matched = false;
    for (std::size_t length = std::min(allowed.longest, bytes.size() - at); length > 0 && !matched; --length)
      if (allowed.sequences.count(std::string(bytes.substr(at, length)))) {
        at += length;
        matched = true;
      }
    if (matched) continue;
    const std::size_t end = bytes.find('m', at);
    if (bytes.substr(at, 2) == "\x1b[" && end != std::string_view::npos && isSgr(bytes.substr(at, end - at + 1))) {
      const std::string_view parameters = bytes.substr(at + 2, end - at - 2);
      for (std::size_t from = 0; from <= parameters.size();) {
        const std::size_t semicolon = std::min(parameters.find(';', from), parameters.size());
        const std::string one(parameters.substr(from, semicolon - from));
        if (!allowed.sgrParameters.count(one.empty() ? "0" : one))
          return testing::AssertionFailure() << "SGR " << one << " at " << at;
        from = semicolon + 1;
      }
      at = end + 1;
      continue;
    }
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x20 || byte == 0x7F)
      return testing::AssertionFailure() << "byte " << int(byte) << " at " << at << " begins no capability: "
                                         << testing::PrintToString(std::string(bytes.substr(at, 12)));
    if (byte >= 0x80 && charset == Charset::kAscii) return testing::AssertionFailure() << "byte " << int(byte);
    ++at;
  }
  return testing::AssertionSuccess();
}

// The profile as libvterm can check it: colours only where the description's are
// the standard ones (some descriptions' normal is white on blue, or their grey a
// bright white), brightness only where bold is SGR 1.
TerminalProfile checkedAs(const TerminalProfile& profile) {
  TerminalProfile checked = profile;
  bool standard = profile.colors == ColorMode::kTrueColor || profile.directColor;
  if (!standard && (profile.colors == ColorMode::kSixteen || profile.colors == ColorMode::kEight)) {
    standard = profile.setBackground.empty() || expanded(profile.setBackground, {0}) == "\x1b[40m";
    const int colors = profile.colors == ColorMode::kSixteen ? 16 : 8;
    for (int color = 0; color < colors; ++color) {
      const int terminal = terminalColorOf(static_cast<ColorIndex>(color));
      const std::string want = "\x1b[" + std::to_string(terminal < 8 ? 30 + terminal : 90 + terminal - 8) + "m";
      standard = standard && expanded(profile.setForeground, {profile.pcColorOrder ? color : terminal}) == want;
    }
    standard = standard && (profile.colors == ColorMode::kSixteen || profile.bold == "\x1b[1m");
  }
  std::string reset = profile.resetAttributes;
  for (const std::string_view plain : {"\x1b(B", "\x0f", "\x1b[m", "\x1b[0m", "\x1b[0;10m"})
    for (std::size_t at = reset.find(plain); at != std::string::npos; at = reset.find(plain))
      reset.erase(at, plain.size());
  if (!standard || !reset.empty()) {
    checked.colors = ColorMode::kMonochrome;
    checked.bold = "";
  }
  return checked;
}

// Cells look alike as the display compares them: the glyph, and the colour of a glyph.
bool alike(const ShownCell& a, const ShownCell& b) {
  return a.character == b.character && (a.character == U' ' || (a.foreground == b.foreground && a.bold == b.bold));
}

// A pseudo-terminal in the mode the program sets, found with every output flag that
// rewrites bytes on: what its program's side is sent, as its terminal's side gets it.
class ProgramModePty {
 public:
  ProgramModePty() {
    if (!pty_.opened()) return;
    termios found = pty_.mode();
    found.c_oflag |= OPOST | ONLCR | OCRNL | ONOCR | ONLRET | OLCUC | TAB3;
    const termios program = programMode(found);
    tcsetattr(pty_.slave(), TCSANOW, &program);
  }
  bool open() const { return pty_.opened(); }

  std::string passed(std::string_view bytes) {
    constexpr std::size_t kChunk = 512;  // well within what a pty holds unread
    std::string got;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const std::string_view chunk = bytes.substr(at, kChunk);
      for (std::size_t sent = 0; sent < chunk.size();) {
        const ssize_t length = ::write(pty_.slave(), chunk.data() + sent, chunk.size() - sent);
        if (length <= 0) return got;
        sent += static_cast<std::size_t>(length);
      }
      while (got.size() < at + chunk.size() && pty_.read(kPatience, got) > 0) {
      }
    }
    got += pty_.readWaiting(std::chrono::milliseconds(0));  // anything the driver added beyond them
    return got;
  }

 private:
  static constexpr std::chrono::milliseconds kPatience{2000};  // only a fault waits this long

  PtyPair pty_;
};

// The program's console on a terminal of this description: each wait sends what
// changed, each send is checked as it reaches the terminal, and Escape comes at the
// start of frame `escapeAt`.
class FamilyConsole final : public ScreenConsole {
 public:
  FamilyConsole(const TerminalProfile& profile, const TerminfoEntry& entry, const Allowed& allowed, bool showsInVterm,
                int escapeAt)
      : profile_(profile),
        checked_(checkedAs(profile)),
        allowed_(allowed),
        showsInVterm_(showsInVterm),
        escapeAt_(escapeAt),
        terminal_(kScreenRows, kScreenColumns),
        sink_(*this) {
    showAs(terminal_, profile);
    // The screen erases and wraps as the description says, whatever the profile made of it.
    terminal_.setBackColorErase(entry.flag(terminfo::kBackColorErase));
    terminal_.setWrapsAtOnce(entry.flag(terminfo::kAutoRightMargin) && !entry.flag(terminfo::kEatNewlineGlitch));
    terminal_.setDefaultBackground(0xFF, 0xFF, 0xFF);
    showOn(sink_, profile, kScreenRows, kScreenColumns);
  }
  KeyCode pollKey() override { return ++polls_ == escapeAt_ ? kEscapeKey : kNoKey; }
  void pause(float) override {
    flush();
    ++pauses_;
  }

  const VtermScreen& terminal() const { return terminal_; }
  std::vector<std::size_t> frameBytes;
  std::size_t titleBytes = 0;
  std::vector<std::string> failures;
  // Checks the picture cell by cell after every write, not only after the title and at the end.
  bool checkEveryWrite = true;
  // Each write also goes through this pseudo-terminal, which must pass it unchanged.
  ProgramModePty* pty = nullptr;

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
    if (pty && pty->passed(bytes) != bytes) fail("the terminal's side of the pty got other bytes than were written");
    if (const auto known = onlyWhatTheDescriptionHolds(bytes, allowed_, profile_.charset); !known)
      fail(known.message());
    // One write per wait: none follows another with no pause between them.
    if (pauses_ == lastSendPauses_) fail("two writes in one wait");
    lastSendPauses_ = pauses_;
    const bool frame = pauses_ >= 1 && pauses_ < escapeAt_ - 2;
    if (sends_ == 1) titleBytes = bytes.size();
    if (!showsInVterm_) return;
    if (!frame) {
      terminal_.feed(bytes);
    } else {
      frameBytes.push_back(bytes.size());
      feedCheckingEveryByte(bytes);
    }
    // Nothing ever makes the terminal scroll, even one that wraps at once.
    if (!scrollSeen_ && (terminal_.scrolledLines() != 0 || terminal_.lastCellGlyphs() != 0)) {
      fail("the picture scrolled or a glyph went to the last cell");
      scrollSeen_ = true;
    }
    if (!ended_ && (checkEveryWrite || sends_ == 1 || !frame))
      if (const auto shown = showsModel(terminal_, screen(), checked_); !shown) fail(shown.message());
    // The title with its ornaments goes out whole, in the first write.
    // (libvterm shows code page 437 as its Unicode characters.)
    const Charset shownCharset = profile_.charset == Charset::kCp437 ? Charset::kUtf8 : profile_.charset;
    if (sends_ == 1 && !(showsLogo(terminal_, shownCharset) && terminal_.cell(kMarqueeRow, 69).character != U' '))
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

  TerminalProfile profile_;
  TerminalProfile checked_;
  const Allowed& allowed_;
  bool showsInVterm_;
  int escapeAt_;
  VtermScreen terminal_;
  Sink sink_;
  int polls_ = 0;
  int pauses_ = 0;
  int sends_ = 0;
  int lastSendPauses_ = -1;
  bool ended_ = false;
  bool scrollSeen_ = false;
};

// Whether a string holds only what libvterm reads as an ANSI terminal does: control
// sequences, the ASCII character set, CR, LF, BS and SI.
bool ecma48Only(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, 3) == "\x1b(B") {
      at += 3;
    } else if (text.substr(at, 2) == "\x1b[") {
      std::size_t end = at + 2;
      while (end < text.size() && std::string_view("0123456789;?=<>").find(text[end]) != std::string_view::npos) ++end;
      if (end >= text.size() || text[end] < '@' || text[end] > '~') return false;
      at = end + 1;
    } else if (std::string_view("\r\n\b\x0f").find(text[at]) != std::string_view::npos) {
      ++at;
    } else {
      return false;
    }
  }
  return true;
}

// Whether libvterm reads the description's strings as the description means them:
// ANSI addressing, the rest ANSI sequences, bold as SGR 1 and colours, if any, as SGR.
bool libvtermShows(const TerminfoEntry& entry, const TerminalProfile& profile) {
  const std::string cup(entry.string(terminfo::kCursorAddress).value_or(""));
  if (!profile.placesText || expanded(cup, {0, 0}) != "\x1b[1;1H" || expanded(cup, {19, 15}) != "\x1b[20;16H")
    return false;
  // Some clears leave a status line (linux-s) as it is: only those of the whole screen.
  const std::string& clear = profile.clearScreen;
  if (clear.find("\x1b[2J") == std::string::npos && clear.find("\x1b[H\x1b[J") != 0 && clear.find("\x1b[H\x1b[0J") != 0)
    return false;
  for (const std::string& text :
       {profile.clearScreen, profile.eraseLine, profile.hideCursor, profile.showCursor, profile.resetAttributes,
        profile.cursorRightOne, profile.cursorLeftOne, profile.cursorHome, profile.carriageReturn, profile.cursorDown,
        expanded(profile.cursorRight, {2}), expanded(profile.cursorLeft, {2}), expanded(profile.insertCharacters, {2}),
        expanded(profile.deleteCharacters, {2})})
    if (!ecma48Only(text)) return false;
  if (!profile.bold.empty() && profile.bold != "\x1b[1m") return false;
  return profile.colors == ColorMode::kMonochrome || profile.combinesSgr || profile.directColor;
}

struct Family {
  const char* name;
  const char* term;
  const char* colorterm;
  Charset locale;
  double medianFrameBytes;  // what a marquee frame costs over a whole pass, as doc/figures.md says
  std::size_t maxFrameBytes;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

const Family kFamilies[] = {
    {"Xterm", "xterm-256color", nullptr, Charset::kUtf8, 62, 64},
    {"XtermDirect", "xterm-direct", nullptr, Charset::kUtf8, 62, 64},  // the palette's exact RGB
    {"XtermTrueColor", "xterm-256color", "truecolor", Charset::kUtf8, 62, 64},
    {"XtermInTheCLocale", "xterm-256color", nullptr, Charset::kAscii, 62, 62},
    {"Screen", "screen-256color", nullptr, Charset::kUtf8, 62, 64},
    {"Tmux", "tmux-256color", nullptr, Charset::kUtf8, 62, 64},
    {"LinuxConsole", "linux", nullptr, Charset::kUtf8, 62, 64},
    {"Vt220", "vt220", nullptr, Charset::kUtf8, 62, 64},
    {"Vt100", "vt100", nullptr, Charset::kUtf8, 62, 64},
    {"Ansi", "ansi", nullptr, Charset::kUtf8, 64, 64},
    {"AnsiSys", "ansi.sys", nullptr, Charset::kUtf8, 67, 67},
    {"PcAnsi", "pcansi", nullptr, Charset::kUtf8, 64, 64},
    {"PcAnsiMono", "pcansi-m", nullptr, Charset::kUtf8, 64, 64},
    {"Cons25", "cons25", nullptr, Charset::kUtf8, 64, 64},
    {"ScoAnsi", "scoansi", nullptr, Charset::kUtf8, 67, 67},
};

class Families : public testing::TestWithParam<Family> {};

TEST_P(Families, TheWholeAdvertisementAsTheDescriptionShowsIt) {
  const Family& family = GetParam();
  const auto entry = findTerminfo(family.term, kSystemDirectories);
  ASSERT_TRUE(entry.has_value()) << family.term << " is not installed";
  const TerminalProfile profile = describe(family.term, family.colorterm, family.locale, kSystemDirectories);
  Allowed allowed = allowedBy(*entry);
  if (profile.colors == ColorMode::kTrueColor)
    for (const char* parameter : {"38", "48", "2"}) allowed.sgrParameters.insert(parameter);
  for (int value = 0; value < 256 && profile.colors == ColorMode::kTrueColor; ++value)
    allowed.sgrParameters.insert(std::to_string(value));
  ASSERT_TRUE(libvtermShows(*entry, profile));
  // A direct-colour terminal's cells are checked in their exact colours.
  if (profile.directColor) {
    EXPECT_EQ(checkedAs(profile).colors, ColorMode::kSixteen);
  }
  FamilyConsole console(profile, *entry, allowed, true, kFramesPerPass + 2);
  EXPECT_THROW(runAdvert(console), ProgramEnded);
  EXPECT_EQ(console.failures, std::vector<std::string>{});
  EXPECT_TRUE(showsCredit(console.terminal()));

  std::vector<std::size_t> bytes = console.frameBytes;
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(kFramesPerPass - 3));
  std::sort(bytes.begin(), bytes.end());
  const double median = static_cast<double>(bytes[bytes.size() / 2]);
  RecordProperty("median_frame_bytes", std::to_string(median));
  RecordProperty("max_frame_bytes", std::to_string(bytes.back()));
  RecordProperty("title_bytes", std::to_string(console.titleBytes));
  EXPECT_LE(median, family.medianFrameBytes) << "doc/figures.md's figure for " << family.name;
  EXPECT_LE(bytes.back(), family.maxFrameBytes) << "doc/figures.md's figure for " << family.name;
}

// Two displays of one terminal type, one drawing a frame's window directly and one
// through the general difference alone; each wait, both terminals must show the same.
class TwoWaysConsole final : public Console {
 public:
  TwoWaysConsole(const TerminalProfile& profile, bool backColorErase)
      : direct_(kScreenRows, kScreenColumns),
        general_(kScreenRows, kScreenColumns),
        directSink_(direct_),
        generalSink_(general_),
        directDisplay_(directSink_, profile, kScreenRows, kScreenColumns),
        generalDisplay_(generalSink_, profile, kScreenRows, kScreenColumns) {
    generalDisplay_.drawWindowsDirectly(false);
    for (VtermScreen* terminal : {&direct_, &general_}) {
      showAs(*terminal, profile);
      terminal->setBackColorErase(backColorErase);
    }
  }
  void clear() override { screen_.clear(); }
  void setColor(ColorIndex color) override { screen_.setColor(color); }
  void locate(int row, int column) override { screen_.locate(row, column); }
  void write(std::string_view text) override { screen_.write(text); }
  void writeLine(std::string_view text) override { screen_.writeLine(text); }
  KeyCode pollKey() override { return ++polls_ == kFramesPerPass + 2 ? kEscapeKey : kNoKey; }
  void pause(float) override {
    directDisplay_.update(screen_);
    generalDisplay_.update(screen_);
    ++waits;
    if (const std::string difference = firstDifference(); !difference.empty() && failures.size() < 5)
      failures.push_back("wait " + std::to_string(waits) + ": " + difference);
  }
  int waits = 0;
  std::vector<std::string> failures;

 protected:
  void finishProgram() override { throw ProgramEnded{}; }

 private:
  std::string firstDifference() const {
    for (int row = 1; row <= kScreenRows; ++row)
      for (int column = 1; column <= kScreenColumns; ++column) {
        const ShownCell a = direct_.cell(row, column);
        const ShownCell b = general_.cell(row, column);
        if (a.character != b.character || a.foreground != b.foreground || a.background != b.background ||
            a.bold != b.bold)
          return "cell " + std::to_string(row) + "," + std::to_string(column);
      }
    if (direct_.cursorRow() != general_.cursorRow() || direct_.cursorColumn() != general_.cursorColumn())
      return "the cursor";
    return {};
  }
  VtermScreen direct_;
  VtermScreen general_;
  VtermSink directSink_;
  VtermSink generalSink_;
  TerminalDisplay directDisplay_;
  TerminalDisplay generalDisplay_;
  TextScreen screen_;
  int polls_ = 0;
};

// The title, a whole pass of the marquee and the credit, drawn both ways.
TEST_P(Families, TheDirectFrameShowsWhatTheGeneralDifferenceShows) {
  const Family& family = GetParam();
  const auto entry = findTerminfo(family.term, kSystemDirectories);
  ASSERT_TRUE(entry.has_value()) << family.term << " is not installed";
  const TerminalProfile profile = describe(family.term, family.colorterm, family.locale, kSystemDirectories);
  TwoWaysConsole console(profile, entry->flag(terminfo::kBackColorErase));
  EXPECT_THROW(runAdvert(console), ProgramEnded);
  EXPECT_GE(console.waits, kFramesPerPass);
  EXPECT_EQ(console.failures, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(TerminalFamilies, Families, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family>& test) { return test.param.name; });

// Every description installed, once each (an alias is a link to its entry's file).
std::vector<std::string> installedEntries() {
  std::vector<std::string> names;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& directory : kSystemDirectories) {
    DIR* top = opendir(directory.c_str());
    if (!top) continue;
    while (const dirent* letter = readdir(top)) {
      if (letter->d_name[0] == '.') continue;
      const std::string sub = directory + "/" + letter->d_name;
      DIR* files = opendir(sub.c_str());
      if (!files) continue;
      while (const dirent* file = readdir(files)) {
        struct stat status {};
        if (file->d_name[0] == '.' || stat((sub + "/" + file->d_name).c_str(), &status) != 0) continue;
        if (seen.insert({status.st_dev, status.st_ino}).second) names.emplace_back(file->d_name);
      }
      closedir(files);
    }
    closedir(top);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The title, a few frames and the credit for every installed description: only its
// own sequences, and where libvterm reads them, the picture right cell by cell.
TEST(EveryInstalledDescription, SendsOnlyItsOwnSequencesAndShowsThePicture) {
  const std::vector<std::string> names = installedEntries();
  ASSERT_GT(names.size(), 1000u) << "ncurses-base and ncurses-term are not installed";
  constexpr int kFrames = 5;
  int shownInVterm = 0;
  int plainText = 0;
  std::vector<std::string> failures;
  for (const std::string& name : names) {
    const auto entry = findTerminfo(name, kSystemDirectories);
    if (!entry) {
      failures.push_back(name + ": unreadable");
      continue;
    }
    const TerminalProfile profile = describe(name.c_str(), nullptr, Charset::kUtf8, kSystemDirectories);
    if (!profile.placesText) {
      ++plainText;
      continue;
    }
    const Allowed allowed = allowedBy(*entry);
    const bool vterm = libvtermShows(*entry, profile);
    shownInVterm += vterm ? 1 : 0;
    FamilyConsole console(profile, *entry, allowed, vterm, kFrames + 2);
    console.checkEveryWrite = false;
    try {
      runAdvert(console);
    } catch (const ProgramEnded&) {
    }
    if (vterm && !showsCredit(console.terminal())) console.failures.push_back("no credit");
    for (const std::string& failure : console.failures) failures.push_back(name + ": " + failure);
    if (failures.size() > 20) break;
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  RecordProperty("descriptions", std::to_string(names.size()));
  RecordProperty("shown_in_libvterm", std::to_string(shownInVterm));
  RecordProperty("plain_text", std::to_string(plainText));
  EXPECT_GT(shownInVterm, 300);
}

// Whether a string the program may send to this terminal holds a line feed: a cursor
// move with a bare %c to row or column 10, a cud1, a civis that holds one.
bool sendsLineFeeds(const TerminalProfile& profile) {
  for (int row = 0; row < kScreenRows; ++row)
    for (int column = 0; column < kScreenColumns; ++column)
      if (expanded(profile.cursorAddress, {row, column}).find('\n') != std::string::npos) return true;
  for (const std::string* text :
       {&profile.cursorDown, &profile.carriageReturn, &profile.hideCursor, &profile.showCursor, &profile.clearScreen,
        &profile.eraseLine, &profile.resetAttributes, &profile.bold})
    if (text->find('\n') != std::string::npos) return true;
  return false;
}

// In the program's mode the driver adds nothing: every description whose strings
// hold a line feed (found in the installed database, not listed) gets through a
// real pty exactly the bytes its strings expand to, with no CR put before any LF.
TEST(EveryInstalledDescription, ReachesTheTerminalAsItsStringsExpand) {
  ProgramModePty pty;
  if (!pty.open()) GTEST_SKIP() << "no pseudo-terminal to be had";
  constexpr int kFrames = 5;
  std::set<std::string> checked;
  int descriptions = 0;
  std::vector<std::string> failures;
  for (const std::string& name : installedEntries()) {
    const TerminalProfile profile = describe(name.c_str(), nullptr, Charset::kUtf8, kSystemDirectories);
    if (!profile.placesText || !sendsLineFeeds(profile)) continue;
    const auto entry = findTerminfo(name, kSystemDirectories);
    ASSERT_TRUE(entry.has_value()) << name;
    const Allowed allowed = allowedBy(*entry);
    // The picture is the other test's: here only the bytes, through the pty.
    FamilyConsole console(profile, *entry, allowed, false, kFrames + 2);
    console.pty = &pty;
    try {
      runAdvert(console);
    } catch (const ProgramEnded&) {
    }
    ++descriptions;
    checked.insert(entry->names.begin(), entry->names.end());  // found by any of its names
    for (const std::string& failure : console.failures) failures.push_back(name + ": " + failure);
    if (failures.size() > 20) break;
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  RecordProperty("descriptions", std::to_string(descriptions));
  // Those whose cursor moves or cursor-hiding hold a line feed are among them.
  for (const char* name : {"avatar", "avatar0", "6053", "aws", "addrinfo", "qdss", "minitel1b-80", "vt100"})
    EXPECT_TRUE(checked.count(name)) << name;
}

}  // namespace
