// The closing credit, faded in at the top-left corner in three shades.
#pragma once

#include <array>
#include <string_view>

#include "console/console.h"

constexpr std::string_view CreditLine = "artwork & coding by Quillfen [zof]";
static_assert(CreditLine.size() == 34);
// Who made the picture, as the credit names them: the artist after "by", the group
// in the brackets.
constexpr std::string_view kCreditAuthor =
    CreditLine.substr(CreditLine.find(" by ") + 4, CreditLine.find(" [") - (CreditLine.find(" by ") + 4));
constexpr std::string_view kCreditGroup =
    CreditLine.substr(CreditLine.find('[') + 1, CreditLine.find(']') - CreditLine.find('[') - 1);
static_assert(kCreditAuthor == "Quillfen" && kCreditGroup == "zof");
constexpr std::array<ColorIndex, 3> kCreditShades = {8, 7, 15};
constexpr int kCreditRow = 1;
constexpr int kCreditColumn = 1;

// Clears the screen and writes the credit once per shade, a step pause apart.
// It reads no key: keys typed now wait for whatever runs next.
void showCredit(Console& console);
