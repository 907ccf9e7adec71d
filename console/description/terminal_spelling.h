// How a terminal spells colours, numbers and attributes: the PC palette in the
// terminal's numbering, decimals and ANSI moves written without the library, and a
// profile's spelling worked out once from its strings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "console/description/terminal_profile.h"
#include "console/text_screen.h"

// The terminal's colour number (0-7, 8-15 bright) of a PC colour: bits 0 and 2 swap.
constexpr int terminalColorOf(ColorIndex color) { return (color & 0x0A) | ((color & 1) << 2) | ((color >> 2) & 1); }

// The PC palette's colour as 0xRRGGBB.
int paletteRgb(ColorIndex color);

// Writes `value` in decimal (up to 11 characters) at `at`; returns the end.
char* writeDecimal(char* at, int value);
void appendNumber(std::string& out, int value);

// The longest move spelled as ANSI does: ESC [ row ; column H, each up to 11 characters.
constexpr std::size_t kLongestAnsiMove = 2 + 11 + 1 + 11 + 1;

// ESC [ first final, or ESC [ first ; second final, written into `buffer`.
std::string_view ansiMove(char (&buffer)[kLongestAnsiMove], char final, int first,
                          std::optional<int> second = std::nullopt);

// Whether `text` is one SGR sequence (ESC [ digits and semicolons m), whose
// parameters may join another's.
bool isSgrSequence(std::string_view text);

// Adds an attribute string to `attributes`; where both are SGR and the terminal
// takes them so, their parameters go into one sequence.
void addAttribute(std::string& attributes, std::string_view piece, bool combinesSgr);

// Adds what takes a terminal to `color` on black, from bold as `bold` says and the
// colours plain (every attribute off, the black background set) or not, as `plain`
// says: all off first where bold must go off or the colours are not plain, then bold
// where the colour shows by it, then the colour's own. `bold` is left as the
// terminal then has it.
void addForeground(const TerminalProfile& profile, ColorIndex color, bool plain, bool& bold, std::string& attributes);

// Fills the profile's spelling from its other fields.
void spellProfile(TerminalProfile& profile);
