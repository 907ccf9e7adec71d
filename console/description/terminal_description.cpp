#include "console/description/terminal_description.h"

#include <span>

#include "console/description/terminal_spelling.h"
#include "console/description/terminfo_parameters.h"
#include "console/description/terminfo_reader.h"
#include "console/text_screen.h"

namespace {

constexpr int kSixteenColors = 16;
constexpr int kEightColors = 8;
constexpr int kDirectColors = 1 << 24;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isAnsiSys(std::string_view name) { return startsWith(name, "ansi.sys") || startsWith(name, "ansisys"); }

// The syscons types for Latin-1 and KOI8-R do not show code page 437.
bool isOtherCodePage(std::string_view name) {
  return startsWith(name, "cons25") &&
         (name.find("iso") != std::string_view::npos || name.find("l1") != std::string_view::npos ||
          name.find('r') != std::string_view::npos);
}

bool truecolorAsked(const char* colorterm) {
  const std::string_view value = colorterm ? colorterm : "";
  return value == "truecolor" || value == "24bit";
}

// The terminal's names in its description: the last is the long description,
// unless it is the only one.
std::span<const std::string> terminalNames(const TerminfoEntry& entry) {
  const std::size_t count = entry.names.size() > 1 ? entry.names.size() - 1 : entry.names.size();
  return {entry.names.data(), count};
}

// The names the table has a row for, besides the default's own families.
bool tableKnows(std::string_view name) {
  return name == "dumb" || name == "linux" || isPcAnsiName(name) || startsWith(name, "vt") ||
         startsWith(name, "xterm") || startsWith(name, "screen") || startsWith(name, "tmux") ||
         startsWith(name, "rxvt");
}

// The table by name, for a terminal that has no readable description.
TerminalProfile tableProfile(std::string_view name, Charset charset) {
  TerminalProfile profile;
  profile.charset = charset;
  if (name == "dumb") {
    profile.placesText = false;
    return profile;
  }
  if (isPcAnsiName(name)) {
    const bool pcAnsi = startsWith(name, "pcansi");
    const bool moves = !pcAnsi && !isAnsiSys(name);  // cuf, cub, ich and dch
    const bool scoAnsi = startsWith(name, "scoansi");
    const bool monochrome = endsWith(name, "-m") || endsWith(name, "-mono") || (pcAnsi && endsWith(name, "m"));
    profile.colors = monochrome ? ColorMode::kMonochrome : ColorMode::kEight;
    profile.setForeground = "\x1b[3%p1%dm";
    profile.charset = isOtherCodePage(name) ? Charset::kAscii : Charset::kCp437;
    profile.shiftsCharacters = moves;
    profile.movesByCount = moves;
    if (!moves) {
      profile.cursorRight = profile.cursorLeft = profile.insertCharacters = profile.deleteCharacters = "";
      profile.insertCharacter = profile.deleteCharacter = "";
    }
    profile.clearScreen = isAnsiSys(name) || scoAnsi ? "\x1b[2J" : "\x1b[H\x1b[J";
    profile.hideCursor = scoAnsi ? "\x1b[=14;12C" : "";
    profile.showCursor = scoAnsi ? "\x1b[=10;12C" : "";
    profile.cancelsSequences = false;
    return profile;
  }
  if (name == "linux") {
    profile.colors = ColorMode::kEight;
    profile.setForeground = "\x1b[3%p1%dm";
  } else if (startsWith(name, "vt1")) {
    profile.colors = ColorMode::kMonochrome;
    profile.shiftsCharacters = false;  // the VT100 family has no character insert
    profile.insertCharacters = profile.deleteCharacters = profile.insertCharacter = profile.deleteCharacter = "";
  } else if (startsWith(name, "vt2") || startsWith(name, "vt3") || startsWith(name, "vt4") || startsWith(name, "vt5")) {
    profile.colors = ColorMode::kMonochrome;
  }
  return profile;
}

// A move or an edit is used only when it is a control sequence: some descriptions
// move right by writing a space, which would paint over the cell.
bool startsWithControl(std::string_view text) { return !text.empty() && static_cast<unsigned char>(text[0]) < 0x20; }

std::string capability(const TerminfoEntry& entry, int index) {
  const auto value = entry.string(index);
  return value ? std::string(*value) : std::string();
}

// A capability that takes parameters is kept as written, to be expanded when it is
// sent; one that does not expand for the first and the last parameters the grid
// needs is as good as absent.
std::string parameterised(const std::string& value, std::initializer_list<int> first, std::initializer_list<int> last) {
  if (value.empty() || !expandTerminfo(value, first) || !expandTerminfo(value, last)) return std::string();
  return value;
}

// One that takes none is sent as written, its padding dropped: it never goes
// through the expander, so a '%' in it is text.
std::string asWritten(const TerminfoEntry& entry, int index) { return withoutPadding(capability(entry, index)); }

TerminalProfile descriptionProfile(const TerminfoEntry& entry, bool pcAnsi, Charset charset) {
  using namespace terminfo;
  TerminalProfile profile;
  profile.charset = charset;
  bool otherCodePage = false;
  for (const std::string_view name : terminalNames(entry))
    otherCodePage = otherCodePage || (isPcAnsiName(name) && isOtherCodePage(name));
  profile.cursorAddress =
      parameterised(capability(entry, kCursorAddress), {0, 0}, {kScreenRows - 1, kScreenColumns - 1});
  if (profile.cursorAddress.empty()) {
    profile.placesText = false;  // the picture's text, with the locale's glyphs
    return profile;
  }
  if (pcAnsi) profile.charset = otherCodePage ? Charset::kAscii : Charset::kCp437;
  profile.cancelsSequences = !pcAnsi && startsWith(profile.cursorAddress, "\x1b[");

  const auto control = [](std::string value) { return startsWithControl(value) ? value : std::string(); };
  const auto byCount = [&](int index) {
    return control(parameterised(capability(entry, index), {1}, {kScreenColumns}));
  };
  profile.cursorRight = byCount(kParmRightCursor);
  profile.cursorRightOne = control(asWritten(entry, kCursorRight));
  profile.cursorLeft = byCount(kParmLeftCursor);
  profile.cursorLeftOne = control(asWritten(entry, kCursorLeft));
  profile.cursorHome = control(asWritten(entry, kCursorHome));
  profile.carriageReturn = control(asWritten(entry, kCarriageReturn));
  profile.cursorDown = control(asWritten(entry, kCursorDown));
  profile.clearScreen = asWritten(entry, kClearScreen);
  profile.eraseLine = control(asWritten(entry, kClrEol));
  profile.insertCharacters = byCount(kParmIch);
  profile.deleteCharacters = byCount(kParmDch);
  profile.insertCharacter = control(asWritten(entry, kInsertCharacter));
  profile.deleteCharacter = control(asWritten(entry, kDeleteCharacter));
  profile.hideCursor = asWritten(entry, kCursorInvisible);
  profile.showCursor = asWritten(entry, kCursorNormal);
  if (profile.hideCursor.empty() || profile.showCursor.empty()) profile.hideCursor = profile.showCursor = "";
  profile.resetAttributes = asWritten(entry, kExitAttributeMode);
  profile.bold = asWritten(entry, kEnterBoldMode);
  profile.movesByCount = !profile.cursorRight.empty() && !profile.cursorLeft.empty();
  profile.shiftsCharacters = !profile.insertCharacters.empty() && !profile.deleteCharacters.empty();
  profile.autoMargins = entry.flag(kAutoRightMargin);
  profile.wrapsLate = entry.flag(kEatNewlineGlitch);

  // Colours: setaf in the terminal's order, else setf in the PC's.
  const int colors = entry.number(kMaxColors);
  std::string foreground = capability(entry, kSetAForeground);
  std::string background = capability(entry, kSetABackground);
  profile.pcColorOrder = foreground.empty() && entry.string(kSetForeground);
  if (profile.pcColorOrder) {
    foreground = capability(entry, kSetForeground);
    background = capability(entry, kSetBackground);
  }
  profile.colors = colors >= kSixteenColors ? ColorMode::kSixteen
                   : colors >= kEightColors ? ColorMode::kEight
                                            : ColorMode::kMonochrome;
  // A direct-colour description (RGB, or colours past 2^24) takes the palette itself.
  profile.directColor = !profile.pcColorOrder && (entry.flag("RGB") || colors >= kDirectColors);
  const int used = profile.colors == ColorMode::kSixteen ? kSixteenColors : kEightColors;
  bool sgr = profile.bold.empty() || isSgrSequence(profile.bold);
  for (int color = 0; color < used && profile.colors != ColorMode::kMonochrome; ++color) {
    const int number = profile.directColor ? paletteRgb(static_cast<ColorIndex>(color)) : color;
    const auto expanded = foreground.empty() ? std::nullopt : expandTerminfo(foreground, {number});
    if (!expanded || expanded->empty()) profile.colors = ColorMode::kMonochrome;
    sgr = sgr && expanded && isSgrSequence(*expanded);
  }
  if (profile.colors == ColorMode::kMonochrome) foreground = background = "";
  const auto black = background.empty() ? std::nullopt : expandTerminfo(background, {0});
  if (!black || black->empty()) background = "";
  sgr = sgr && (background.empty() || isSgrSequence(*black));
  profile.setForeground = foreground;
  profile.setBackground = background;
  // Without bce an erase leaves the terminal's own background; that matters only
  // where the program can set a black one.
  profile.erasesInBackground = entry.flag(kBackColorErase) || background.empty();
  profile.combinesSgr = sgr;
  return profile;
}

// The exact palette where COLORTERM asks for it and the terminal takes SGR colours
// (a PC-ANSI terminal never does), then the spelling, once.
TerminalProfile finished(TerminalProfile profile, bool pcAnsi, const char* colorterm) {
  if (truecolorAsked(colorterm) && profile.colors != ColorMode::kMonochrome && profile.combinesSgr && !pcAnsi)
    profile.colors = ColorMode::kTrueColor;
  spellProfile(profile);
  return profile;
}

}  // namespace

bool isPcAnsiName(std::string_view name) {
  return name == "ansi" || name == "ansi-bbs" || name == "syncterm" || isAnsiSys(name) || startsWith(name, "pcansi") ||
         startsWith(name, "cons25") || startsWith(name, "scoansi");
}

std::optional<TerminalProfile> describeKnown(std::string_view name, const char* colorterm, Charset charset,
                                             const std::vector<std::string>& directories) {
  if (!isLookupName(name)) return std::nullopt;
  if (const auto entry = findTerminfo(name, directories)) {
    bool pcAnsi = false;
    for (const std::string_view each : terminalNames(*entry)) pcAnsi = pcAnsi || isPcAnsiName(each);
    return finished(descriptionProfile(*entry, pcAnsi, charset), pcAnsi, colorterm);
  }
  if (!tableKnows(name)) return std::nullopt;
  return finished(tableProfile(name, charset), isPcAnsiName(name), colorterm);
}

std::optional<TerminalProfile> describeKnown(std::string_view name, const char* colorterm, Charset charset) {
  return describeKnown(name, colorterm, charset, terminfoDirectories());
}

TerminalProfile describe(const char* term, const char* colorterm, Charset charset,
                         const std::vector<std::string>& directories) {
  if (auto known = describeKnown(term ? term : "", colorterm, charset, directories)) return std::move(*known);
  return finished(tableProfile("", charset), false, colorterm);
}

TerminalProfile describe(const char* term, const char* colorterm, Charset charset) {
  return describe(term, colorterm, charset, terminfoDirectories());
}
