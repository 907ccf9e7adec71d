// What a terminal can do and the strings that make it do it, from its own terminfo
// description; with no description, a table by name stands in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/description/glyphs.h"
#include "console/description/terminal_spelling.h"
#include "console/text_screen.h"

enum class ColorMode {
  kSixteen,     // the description's sixteen colours
  kEight,       // its eight colours, the bright forms by bold
  kTrueColor,   // the exact palette, SGR 38;2;r;g;b
  kMonochrome,  // no colour: the bright colours in bold
};

// Settled once at the start. The strings are the description's own, unexpanded
// (terminfo's parameter language); an empty one is a capability the terminal lacks.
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
  TerminalSpelling spelling;                                                // from the fields above, by spellProfile

  friend bool operator==(const TerminalProfile&, const TerminalProfile&) = default;
};

// The profile for these TERM and COLORTERM values and the locale's charset, from the
// description found in the usual directories (or in `directories`). With none, a
// TERM the table knows gets its row, and any other the xterm-like default.
TerminalProfile profileFor(const char* term, const char* colorterm, Charset charset);
TerminalProfile profileFor(const char* term, const char* colorterm, Charset charset,
                           const std::vector<std::string>& directories);

// Whether a description in the usual directories, or the table by name, knows `name`.
bool knownTerminal(std::string_view name);
bool knownTerminal(std::string_view name, const std::vector<std::string>& directories);

// The PC palette's colour as 0xRRGGBB.
int paletteRgb(ColorIndex color);

// The PC-ANSI terminals BBS callers use, by one of their names: code page 437.
bool isPcAnsiName(std::string_view name);
