// Compiled terminfo descriptions, read with the standard library alone: the legacy
// format (16-bit numbers) and the extended one (32-bit numbers), with the extended
// capabilities by name; the usual directories in their usual order, in both layouts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Indices of the predefined capabilities the program uses, in the compiled order.
namespace terminfo {
constexpr int kAutoRightMargin = 1;   // am
constexpr int kEatNewlineGlitch = 4;  // xenl
constexpr int kBackColorErase = 28;   // bce

constexpr int kMaxColors = 13;  // colors

constexpr int kCarriageReturn = 2;      // cr
constexpr int kClearScreen = 5;         // clear
constexpr int kClrEol = 6;              // el
constexpr int kCursorAddress = 10;      // cup
constexpr int kCursorDown = 11;         // cud1
constexpr int kCursorHome = 12;         // home
constexpr int kCursorInvisible = 13;    // civis
constexpr int kCursorLeft = 14;         // cub1
constexpr int kCursorNormal = 16;       // cnorm
constexpr int kCursorRight = 17;        // cuf1
constexpr int kDeleteCharacter = 21;    // dch1
constexpr int kEnterBoldMode = 27;      // bold
constexpr int kExitAttributeMode = 39;  // sgr0
constexpr int kInsertCharacter = 52;    // ich1
constexpr int kParmDch = 105;           // dch
constexpr int kParmIch = 108;           // ich
constexpr int kParmLeftCursor = 111;    // cub
constexpr int kParmRightCursor = 112;   // cuf
constexpr int kSetForeground = 302;     // setf
constexpr int kSetBackground = 303;     // setb
constexpr int kSetAForeground = 359;    // setaf
constexpr int kSetABackground = 360;    // setab
}  // namespace terminfo

struct TerminfoEntry {
  std::vector<std::string> names;  // the primary name, the aliases, then the long name
  std::vector<bool> booleans;
  std::vector<int> numbers;  // -1: absent or cancelled
  std::vector<std::optional<std::string>> strings;
  std::vector<std::pair<std::string, bool>> extendedBooleans;
  std::vector<std::pair<std::string, int>> extendedNumbers;
  std::vector<std::pair<std::string, std::optional<std::string>>> extendedStrings;

  bool flag(int index) const;
  int number(int index) const;  // -1 when absent
  std::optional<std::string_view> string(int index) const;
  bool flag(std::string_view extendedName) const;
  int number(std::string_view extendedName) const;
  std::optional<std::string_view> string(std::string_view extendedName) const;
};

constexpr std::size_t kMaxTerminfoFileBytes = 64 * 1024;

// The entry a compiled file's bytes hold; nothing when the header or the names are
// unreadable. A capability whose offset lies outside its table, or whose string has
// no NUL, is absent; a broken extended part leaves the predefined capabilities.
std::optional<TerminfoEntry> parseTerminfo(std::span<const std::uint8_t> bytes);

// Whether `name` may be looked up as a file: not empty, at most 128 bytes, with no
// '/', no "..", and no control byte.
bool isLookupName(std::string_view name);

// The directories to search, in order: $TERMINFO, ~/.terminfo, each of
// $TERMINFO_DIRS (an empty element standing for the system's), then /etc/terminfo,
// /lib/terminfo and /usr/share/terminfo; each once. Null arguments are unset.
std::vector<std::string> terminfoDirectories(const char* terminfo, const char* home, const char* terminfoDirs);
// The same from the environment.
std::vector<std::string> terminfoDirectories();

// The first readable description of `name` in `directories`, in the layout by first
// letter or by its two hex digits; at most 64 KiB of a file are read.
std::optional<TerminfoEntry> findTerminfo(std::string_view name, const std::vector<std::string>& directories);
