// The title screen as an ANSI art file, as the art scene keeps them, for a board's
// menus, bulletins and art packs: code page 437 bytes in the PC-ANSI family's own
// colours, CR LF line ends, the DOS end-of-file byte and a SAUCE record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/text_screen.h"

// The SAUCE record: 128 bytes at the very end, after the end-of-file byte.
constexpr std::size_t kSauceBytes = 128;
constexpr char kEndOfFile = '\x1A';
// What the record says of the picture.
constexpr std::string_view kSauceTitle = "Nightcisterns";
constexpr std::uint8_t kSauceCharacterData = 1;  // DataType: character-based
constexpr std::uint8_t kSauceAnsi = 1;           // FileType: ANSi
constexpr std::string_view kSauceFont = "IBM VGA";
// ANSiFlags: non-blinking colours (bit 0), the VGA's 9-pixel letter spacing (bits
// 1-2: 2), and made for the PC's screen, whose pixels are not square (bits 3-4: 1).
constexpr std::uint8_t kSauceFlags = 0x01 | (2 << 1) | (1 << 3);

// The art file's picture: the rows of `screen` down to the last one that shows a
// glyph, each cell in its colour, each row's trailing blanks left out, each row
// ended by CR LF, then the colours reset. Blanks stand on the black background.
std::string ansiArtText(const TextScreen& screen);

// The whole file for the title: its picture, the end-of-file byte and the SAUCE
// record, dated `date` (CCYYMMDD).
std::string ansiArtFile(std::string_view date);

// Today's date as the record gives it: CCYYMMDD, in local time.
std::string todaysSauceDate();
