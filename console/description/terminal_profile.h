// What a terminal can do and the strings that make it do it, with how it spells
// what the display sends most. Made by describe (terminal_description.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/description/glyphs.h"

enum class ColorMode {
  kSixteen,     // the description's sixteen colours
  kEight,       // its eight colours, the bright forms by bold
  kTrueColor,   // the exact palette, SGR 38;2;r;g;b
  kMonochrome,  // no colour: the bright colours in bold
};

// The bytes of one glyph, held in place: a frame's glyphs are read from a few
// adjacent lines instead of through a table of pointers to the bytes.
struct GlyphSpelling {
  static constexpr std::size_t kMostBytes = 3;  // code page 437 in UTF-8
  std::uint8_t size = 0;
  std::array<char, kMostBytes> bytes{};

  std::string_view view() const { return {bytes.data(), size}; }
  friend bool operator==(const GlyphSpelling&, const GlyphSpelling&) = default;
};

// The profile's strings worked out once, so that drawing only chooses among them.
struct TerminalSpelling {
  bool clearHomesCursor = false;  // after the clear the cursor is plainly home
  std::string plainColors;        // every attribute off, then the black background
  // Each PC colour's foreground, bold not included; empty on a monochrome terminal.
  std::array<std::string, 16> foreground{};
  std::uint16_t boldColors = 0;             // bit N: colour N is shown by turning bold on
  std::array<GlyphSpelling, 256> glyphs{};  // each code page 437 glyph in the profile's charset
  // The moves a frame makes, where the terminal spells them as ANSI does (ESC [ row ;
  // column H, ESC [ count C and D): the display writes their numbers itself instead
  // of expanding the capability.
  bool ansiAddress = false;
  bool ansiRight = false;
  bool ansiLeft = false;

  bool showsBold(std::uint8_t color) const { return (boldColors >> (color & 0x0F)) & 1u; }
  friend bool operator==(const TerminalSpelling&, const TerminalSpelling&) = default;
};

// The strings are the description's own, unexpanded (terminfo's parameter
// language); an empty one is a capability the terminal lacks. `spelling` is made
// from the rest by spellProfile: describe does it, and so must whoever changes a
// profile by hand.
struct TerminalProfile {
  bool placesText = true;  // false: a terminal without cursor addressing gets plain text
  ColorMode colors = ColorMode::kSixteen;
  Charset charset = Charset::kUtf8;
  bool shiftsCharacters = true;                       // ich and dch may move the rest of the row
  bool erasesInBackground = true;                     // bce: erasing fills with the current background colour
  bool movesByCount = true;                           // cuf and cub may be used
  bool autoMargins = true;                            // am: the last column wraps
  bool wrapsLate = true;                              // xenl: ... only when the next glyph comes
  bool combinesSgr = true;                            // the colour strings are SGR: their parameters may go in one
  bool pcColorOrder = false;                          // setf and setb number colours as the PC does
  bool directColor = false;                           // setaf takes 0xRRGGBB (a direct-colour description)
  bool cancelsSequences = true;                       // CAN ends a cut-short sequence (a PC-ANSI terminal shows it)
  std::string cursorAddress = "\x1b[%i%p1%d;%p2%dH";  // cup
  std::string cursorRight = "\x1b[%p1%dC";            // cuf
  std::string cursorRightOne = "\x1b[C";              // cuf1
  std::string cursorLeft = "\x1b[%p1%dD";             // cub
  std::string cursorLeftOne = "\b";                   // cub1
  std::string cursorHome = "\x1b[H";                  // home
  std::string carriageReturn = "\r";                  // cr
  std::string cursorDown = "\n";                      // cud1
  std::string clearScreen = "\x1b[H\x1b[2J";          // clear
  std::string eraseLine = "\x1b[K";                   // el
  std::string insertCharacters = "\x1b[%p1%d@";       // ich
  std::string deleteCharacters = "\x1b[%p1%dP";       // dch
  std::string insertCharacter = "\x1b[@";             // ich1
  std::string deleteCharacter = "\x1b[P";             // dch1
  std::string hideCursor = "\x1b[?25l";               // civis
  std::string showCursor = "\x1b[?25h";               // cnorm
  std::string resetAttributes = "\x1b[0m";            // sgr0
  std::string bold = "\x1b[1m";
  std::string setForeground = "\x1b[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m";  // setaf, or setf
  std::string setBackground = "\x1b[4%p1%dm";                               // setab, or setb
  TerminalSpelling spelling;

  friend bool operator==(const TerminalProfile&, const TerminalProfile&) = default;
};
