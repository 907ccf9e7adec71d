// What bulletin board software tells a door about its caller: the drop file the
// sysop names on the command line, in one of the three formats BBS software writes.
// Only the fields the program uses are read, and each is checked; the file is
// outside input, so it is read bounded in size, and nothing it names is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class DropFormat { kDoor32Sys, kDoorSys, kDorinfoDef };

// What carries the caller: the terminal the program runs on (a local session, or a
// file that hands over no descriptor), a serial line (a tty) or a telnet socket that
// the BBS has negotiated, each open at `handle`.
enum class CallerLine { kTerminal, kSerial, kTelnet };

struct DropFile {
  CallerLine line = CallerLine::kTerminal;
  int handle = -1;        // the descriptor handed over; -1 on the terminal
  std::int64_t baud = 0;  // the line's rate in bits a second; 0: not capped
  bool graphics = true;   // ANSI (or AVATAR, RIP, max graphics, which speak it); false: ASCII
};

// The longest drop file read: a DOOR.SYS of 52 lines with long paths fits well.
constexpr std::size_t kMostDropFileBytes = 16384;
// The highest descriptor a drop file may name: Linux's own ceiling (nr_open).
constexpr std::int64_t kMostHandle = 1 << 20;
// The highest baud rate taken, DOOR32.SYS's field being a 32-bit integer.
constexpr std::int64_t kMostBaud = 2'147'483'647;

// The format by the file's own name, as BBS software names it, in any case:
// DOOR32.SYS, DOOR.SYS, or DORINFO.DEF with the node's digit or letter
// (DORINFO1.DEF). Nothing for any other name.
std::optional<DropFormat> dropFormatNamed(std::string_view path);

// The fields of `text`, a drop file of `format`: true, or false with `problem`
// saying in a few words which line is wrong and why (never quoting the file).
bool parseDropFile(DropFormat format, std::string_view text, DropFile& dropFile, std::string& problem);

// Reads and parses the drop file at `path`: a regular file of at most
// kMostDropFileBytes, named as dropFormatNamed knows.
bool readDropFile(const char* path, DropFile& dropFile, std::string& problem);
