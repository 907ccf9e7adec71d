// The terminfo reader: the installed database, hand-made bad files, the extended
// part as infocmp reads it, the names it looks up and where it looks.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "console/description/terminal_description.h"
#include "console/description/terminfo_reader.h"
#include "tests/harness/scratch_folder.h"
#include "tests/terminfo_checks.h"

namespace {

// A compiled description made by hand, little-endian as the format says.
struct EntryBytes {
  int magic = 0432;
  std::string names = "test|a test terminal";
  std::vector<std::uint8_t> booleans = {0, 1};  // bw, am
  std::vector<int> numbers = {80, -1, 24};      // cols, it, lines
  std::vector<std::string> strings;             // "" is absent
  std::string extended;                         // appended as it is

  std::vector<std::uint8_t> build() const {
    std::vector<std::uint8_t> out;
    const auto word = [&](int value) {
      out.push_back(static_cast<std::uint8_t>(value & 0xFF));
      out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    };
    std::string table;
    std::vector<int> offsets;
    for (const std::string& value : strings) {
      if (value.empty()) {
        offsets.push_back(-1);
        continue;
      }
      offsets.push_back(static_cast<int>(table.size()));
      table += value;
      table += '\0';
    }
    word(magic);
    word(static_cast<int>(names.size() + 1));
    word(static_cast<int>(booleans.size()));
    word(static_cast<int>(numbers.size()));
    word(static_cast<int>(offsets.size()));
    word(static_cast<int>(table.size()));
    out.insert(out.end(), names.begin(), names.end());
    out.push_back(0);
    out.insert(out.end(), booleans.begin(), booleans.end());
    if (out.size() % 2) out.push_back(0);
    for (const int number : numbers) {
      word(number);
      if (magic == 01036) word(number < 0 ? -1 : 0);
    }
    for (const int offset : offsets) word(offset);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), extended.begin(), extended.end());
    return out;
  }
};

std::vector<std::string> cupOnly(const std::string& cup) {
  std::vector<std::string> strings(11);
  strings[terminfo::kCursorAddress] = cup;
  return strings;
}

void setWord(std::vector<std::uint8_t>& bytes, std::size_t at, int value) {
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

TEST(TerminfoReader, ReadsTheInstalledDescriptions) {
  const auto xterm = findTerminfo("xterm-256color", kSystemDirectories);
  ASSERT_TRUE(xterm.has_value());
  EXPECT_EQ(xterm->names.front(), "xterm-256color");
  EXPECT_EQ(xterm->number(terminfo::kMaxColors), 256);  // a 32-bit number (magic 01036)
  EXPECT_TRUE(xterm->flag(terminfo::kBackColorErase));
  EXPECT_TRUE(xterm->flag(terminfo::kAutoRightMargin));
  EXPECT_EQ(xterm->string(terminfo::kCursorAddress).value_or(""), "\x1b[%i%p1%d;%p2%dH");
  EXPECT_TRUE(xterm->flag("AX"));  // an extended capability, by name
  EXPECT_TRUE(xterm->string("kDC5").has_value());
  EXPECT_FALSE(xterm->flag("no-such-capability"));

  const auto vt52 = findTerminfo("vt52", kSystemDirectories);  // the legacy format
  ASSERT_TRUE(vt52.has_value());
  EXPECT_EQ(vt52->string(terminfo::kCursorAddress).value_or(""), "\x1bY%p1%' '%+%c%p2%' '%+%c");
  EXPECT_EQ(vt52->number(terminfo::kMaxColors), -1);

  const auto ansis = findTerminfo("ansis", kSystemDirectories);  // an alias
  ASSERT_TRUE(ansis.has_value());
  EXPECT_EQ(ansis->names.front(), "cons25");
}

struct BadFile {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool entry;     // still an entry
  bool keepsCup;  // and its cup
};

void PrintTo(const BadFile& bad, std::ostream* out) { *out << bad.name; }

std::vector<BadFile> badFiles() {
  EntryBytes good;
  good.strings = cupOnly("\x1b[%i%p1%d;%p2%dH");
  const std::vector<std::uint8_t> valid = good.build();
  std::vector<BadFile> cases;
  cases.push_back({"Valid", valid, true, true});
  EntryBytes wide = good;
  wide.magic = 01036;
  cases.push_back({"ValidWith32BitNumbers", wide.build(), true, true});
  cases.push_back({"Empty", {}, false, false});
  cases.push_back({"HalfAHeader", {valid.begin(), valid.begin() + 7}, false, false});
  auto magic = valid;
  setWord(magic, 0, 0433);
  cases.push_back({"OtherMagic", magic, false, false});
  auto negative = valid;
  setWord(negative, 6, -5);  // numbers
  cases.push_back({"NegativeCount", negative, false, false});
  auto longNames = valid;
  setWord(longNames, 2, 30000);
  cases.push_back({"NamesPastTheEnd", longNames, false, false});
  auto noNul = valid;
  noNul[12 + good.names.size()] = 'x';
  cases.push_back({"NamesWithoutTheirNul", noNul, false, false});
  auto manyStrings = valid;
  setWord(manyStrings, 8, 20000);
  cases.push_back({"MoreStringsThanBytes", manyStrings, false, false});
  cases.push_back({"Truncated", {valid.begin(), valid.end() - 3}, false, false});
  EntryBytes outside = good;
  auto offset = outside.build();
  std::size_t cupOffset = 12 + good.names.size() + 1 + good.booleans.size();
  cupOffset += cupOffset % 2 + 2 * good.numbers.size() + 2 * terminfo::kCursorAddress;
  setWord(offset, cupOffset, 4000);
  cases.push_back({"OffsetOutsideTheTable", offset, true, false});
  auto lowOffset = valid;
  setWord(lowOffset, cupOffset, -7);
  cases.push_back({"IllegalNegativeOffset", lowOffset, true, false});
  auto unended = valid;
  unended.back() = 'H';  // the table's last string loses its NUL
  cases.push_back({"StringWithoutItsNul", unended, true, false});
  EntryBytes brokenExtended = good;
  brokenExtended.extended = std::string("\x05\x00\x7f\x7f\x00\x00\x09\x00\x10\x00", 10);
  cases.push_back({"BrokenExtendedPart", brokenExtended.build(), true, true});
  auto huge = valid;
  huge.resize(kMaxTerminfoFileBytes + 100, 0);
  cases.push_back({"HugeButItsEntryInFront", huge, true, true});
  auto longTable = valid;
  setWord(longTable, 10, 32000);
  cases.push_back({"TableLongerThanTheFile", longTable, false, false});
  EntryBytes longNamesEntry = good;
  longNamesEntry.names = std::string(32766, 'n');
  auto pastTheBound = longNamesEntry.build();
  const std::size_t tableSizeAt = 10;
  setWord(pastTheBound, tableSizeAt, 32767);  // the table ends past the first 64 KiB
  pastTheBound.resize(kMaxTerminfoFileBytes + 1000, 0);
  cases.push_back({"PastTheFirst64KiB", pastTheBound, false, false});
  return cases;
}

class BadFiles : public testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, AreNoEntryOrLoseWhatIsBroken) {
  const BadFile& bad = GetParam();
  const auto entry = parseTerminfo(bad.bytes);
  ASSERT_EQ(entry.has_value(), bad.entry);
  if (!entry) return;
  EXPECT_EQ(entry->names.front(), "test");
  EXPECT_EQ(entry->string(terminfo::kCursorAddress).has_value(), bad.keepsCup);
  EXPECT_TRUE(entry->flag(terminfo::kAutoRightMargin));
  EXPECT_EQ(entry->number(0), 80);
}

INSTANTIATE_TEST_SUITE_P(TerminfoReader, BadFiles, testing::ValuesIn(badFiles()),
                         [](const testing::TestParamInfo<BadFile>& test) { return test.param.name; });

// The extended part of `entry`, little-endian 16-bit words (the header, the values,
// the offsets) and then the string table, after a pad byte where one is due.
std::string extendedPart(const EntryBytes& entry, std::initializer_list<int> words, const std::string& table) {
  std::string extended;
  if (entry.build().size() % 2) extended += '\0';
  for (const int value : words) {
    extended += static_cast<char>(value & 0xFF);
    extended += static_cast<char>((value >> 8) & 0xFF);
  }
  return extended + table;
}

TEST(TerminfoReader, ExtendedCapabilitiesByName) {
  EntryBytes entry;
  entry.strings = cupOnly("\x1b[%i%p1%d;%p2%dH");
  // Two booleans, one number, one string: values, then names at the table's end.
  const std::string table = std::string("\x1b[3m", 4) + '\0' + "XT" + '\0' + "AX" + '\0' + "Co" + '\0' + "sitm" + '\0';
  entry.extended = extendedPart(entry,
                                {2, 1, 1, 1 + 4, static_cast<int>(table.size()),
                                 0x0001,       // XT true, AX false
                                 77,           // Co
                                 0,            // sitm's value
                                 0, 3, 6, 9},  // the names, from the end of the values
                                table);
  const auto parsed = parseTerminfo(entry.build());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->flag("XT"));
  EXPECT_FALSE(parsed->flag("AX"));
  EXPECT_EQ(parsed->number("Co"), 77);
  EXPECT_EQ(parsed->string("sitm").value_or(""), "\x1b[3m");
}

// The header's fourth count is the number of items the extended table holds: an
// absent or a cancelled value holds none there, so it is smaller than the number of
// offsets. The others are read all the same.
TEST(TerminfoReader, AnAbsentOrCancelledExtendedStringLeavesTheRest) {
  EntryBytes entry;
  entry.strings = cupOnly("\x1b[%i%p1%d;%p2%dH");
  const std::string table = std::string("\x1b[2 q") + '\0' + "BD" + '\0' + "Se" + '\0' + "PS" + '\0';
  entry.extended = extendedPart(entry,
                                {0, 0, 3, 1 + 3, static_cast<int>(table.size()),  // one value present, three names
                                 -2,                                              // BD cancelled
                                 0,                                               // Se
                                 -1,                                              // PS absent
                                 0, 3, 6},
                                table);
  const auto parsed = parseTerminfo(entry.build());
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->extendedStrings.size(), 3u);
  EXPECT_EQ(parsed->extendedStrings[0].first, "BD");
  EXPECT_FALSE(parsed->string("BD").has_value());
  EXPECT_EQ(parsed->string("Se").value_or(""), "\x1b[2 q");
  EXPECT_EQ(parsed->extendedStrings[2].first, "PS");
  EXPECT_FALSE(parsed->string("PS").has_value());
}

// A capability's value as infocmp writes it, in the bytes it stands for.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '^' && at + 1 < text.size()) {
      const char next = text[++at];
      out += next == '?' ? '\x7f' : static_cast<char>(next & 0x1F);
    } else if (c == '\\' && at + 1 < text.size()) {
      const char next = text[++at];
      if (next >= '0' && next <= '7') {
        int value = 0;
        for (int digit = 0; digit < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++digit, ++at)
          value = value * 8 + (text[at] - '0');
        --at;
        out += static_cast<char>(value == 0 ? 0x80 : value);  // \0 is kept as \200
      } else {
        static constexpr std::string_view kFrom = "EenlrtbfsE";
        static constexpr std::string_view kTo = "\x1b\x1b\n\n\r\t\b\f \x1b";
        const std::size_t known = kFrom.find(next);
        out += known == std::string_view::npos ? next : kTo[known];
      }
    } else {
      out += c;
    }
  }
  return out;
}

// The capabilities `infocmp -x` lists for `term` beyond what plain infocmp lists:
// the extended ones, with their values as infocmp reads them (the obsolete termcap
// ones, OT..., are predefined and left out). Nothing when infocmp cannot run.
struct ListedCapability {
  std::string name;
  char kind;  // '!' a boolean, '#' a number, '=' a string, '@' cancelled
  std::string value;
};

std::optional<std::vector<ListedCapability>> infocmpExtended(const std::string& term) {
  const auto listed = [&](const std::string& options) -> std::optional<std::vector<ListedCapability>> {
    FILE* text = popen(("infocmp -1 -q " + options + " '" + term + "' 2>/dev/null").c_str(), "r");
    if (!text) return std::nullopt;
    std::vector<ListedCapability> capabilities;
    char line[4096];
    bool first = true;
    while (std::fgets(line, sizeof line, text)) {
      std::string_view item(line);
      if (item.empty() || item[0] != '\t') {
        first = first && item.substr(0, 1) == "#";
        continue;  // the comment and the names
      }
      item.remove_prefix(1);
      while (!item.empty() && (item.back() == '\n' || item.back() == ',')) item.remove_suffix(1);
      const std::size_t mark = item.find_first_of("=#@");
      ListedCapability capability{std::string(item.substr(0, mark)), '!', ""};
      if (mark != std::string_view::npos) {
        capability.kind = item[mark];
        capability.value = unescaped(item.substr(mark + 1));
      }
      capabilities.push_back(std::move(capability));
    }
    if (pclose(text) != 0) return std::nullopt;
    return capabilities;
  };
  const auto plain = listed("");
  auto all = listed("-x");
  if (!plain || !all) return std::nullopt;
  std::erase_if(*all, [&](const ListedCapability& capability) {
    if (capability.name.substr(0, 2) == "OT") return true;
    for (const ListedCapability& predefined : *plain)
      if (predefined.name == capability.name) return true;
    return false;
  });
  return all;
}

// The extended part read whole, also where a value is absent or cancelled and the
// table holds fewer items than there are names: as infocmp reads the same file.
TEST(TerminfoReader, EveryExtendedCapabilityInfocmpLists) {
  for (const std::string term : {"no+brackets", "screen.xterm-256color", "xterm-256color", "screen.putty-m1"}) {
    SCOPED_TRACE(term);
    const auto listed = infocmpExtended(term);
    if (!listed) GTEST_SKIP() << "infocmp (ncurses-bin) cannot read " << term;
    const auto entry = findTerminfo(term, terminfoDirectories());
    ASSERT_TRUE(entry.has_value());
    ASSERT_FALSE(listed->empty());
    const std::size_t held =
        entry->extendedBooleans.size() + entry->extendedNumbers.size() + entry->extendedStrings.size();
    EXPECT_GE(held, listed->size());
    for (const ListedCapability& capability : *listed) {
      SCOPED_TRACE(capability.name);
      const auto named = [&](const auto& list) {
        return std::any_of(list.begin(), list.end(), [&](const auto& item) { return item.first == capability.name; });
      };
      switch (capability.kind) {
        case '!': EXPECT_TRUE(entry->flag(capability.name)); break;
        case '#': EXPECT_EQ(entry->number(capability.name), std::stoi(capability.value, nullptr, 0)); break;
        case '=': EXPECT_EQ(entry->string(capability.name).value_or("(absent)"), capability.value); break;
        case '@':
          EXPECT_TRUE(named(entry->extendedBooleans) || named(entry->extendedNumbers) || named(entry->extendedStrings));
          EXPECT_FALSE(entry->flag(capability.name));
          EXPECT_EQ(entry->number(capability.name), -1);
          EXPECT_FALSE(entry->string(capability.name).has_value());
          break;
      }
    }
  }
}

TEST(TerminfoReader, NamesThatCouldNameAnotherFileAreNotLookedUp) {
  for (const std::string& bad :
       {std::string(), std::string("a/b"), std::string(".."), std::string("x..y"), std::string("/etc/passwd"),
        std::string("ansi\n"), std::string("xterm\x1b"), std::string("vt\x7f"), std::string(129, 'x')})
    EXPECT_FALSE(isLookupName(bad)) << bad;
  for (const std::string& good : {std::string("xterm-256color"), std::string("ansi.sys"), std::string("screen.xterm+x"),
                                  std::string("9term"), std::string(128, 'x')})
    EXPECT_TRUE(isLookupName(good)) << good;
}

TEST(TerminfoReader, SearchOrder) {
  using Directories = std::vector<std::string>;
  const Directories system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  EXPECT_EQ(terminfoDirectories(nullptr, nullptr, nullptr), system);
  EXPECT_EQ(
      terminfoDirectories("/t", "/home/u", "/a:/b"),
      (Directories{"/t", "/home/u/.terminfo", "/a", "/b", "/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}));
  // An empty element of TERMINFO_DIRS stands for the system's directories, there.
  EXPECT_EQ(terminfoDirectories(nullptr, nullptr, "/a::/b"),
            (Directories{"/a", "/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/b"}));
  EXPECT_EQ(terminfoDirectories(nullptr, nullptr, ":/b"),
            (Directories{"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/b"}));
  EXPECT_EQ(terminfoDirectories(nullptr, "", "/b:"),
            (Directories{"/b", "/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}));
}

// A directory of the test's own, with entries in either layout.
class TerminfoDirectory : public testing::Test {
 protected:
  void SetUp() override { directory_ = scratch_.path(); }
  void place(const std::string& relative, const std::vector<std::uint8_t>& bytes) {
    const std::string path = directory_ + "/" + relative;
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ScratchFolder scratch_{"nightcisterns-terminfo"};
  std::string directory_;
};

TEST_F(TerminfoDirectory, BothLayoutsAndNothingButRegularFiles) {
  EntryBytes entry;
  entry.strings = cupOnly("\x1bY%p1%' '%+%c%p2%' '%+%c");
  place("m/mine", entry.build());
  place("4d/Mine", entry.build());  // 'M' as two hex digits
  EXPECT_TRUE(findTerminfo("mine", {directory_}).has_value());
  EXPECT_TRUE(findTerminfo("Mine", {directory_}).has_value());
  EXPECT_FALSE(findTerminfo("other", {directory_}).has_value());
  // A FIFO where a description should be is never waited on.
  mkdir((directory_ + "/f").c_str(), 0700);
  ASSERT_EQ(mkfifo((directory_ + "/f/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(findTerminfo("fifo", {directory_}).has_value());
  // The first directory holding the name wins; an unreadable entry lets the search go on.
  place("x/xterm-256color", {0x1A, 0x01, 0xFF});
  EXPECT_EQ(findTerminfo("xterm-256color", {directory_, "/lib/terminfo", "/usr/share/terminfo"})->names.front(),
            "xterm-256color");
  place("x/xterm-256color", entry.build());
  EXPECT_EQ(findTerminfo("xterm-256color", {directory_, "/lib/terminfo"})->names.front(), "test");
  // And the profile follows it: this terminal speaks VT52.
  const TerminalProfile profile = describe("mine", nullptr, Charset::kUtf8, {directory_});
  EXPECT_TRUE(profile.placesText);
  EXPECT_EQ(profile.cursorAddress, "\x1bY%p1%' '%+%c%p2%' '%+%c");
  EXPECT_EQ(profile.colors, ColorMode::kMonochrome);
}

}  // namespace
