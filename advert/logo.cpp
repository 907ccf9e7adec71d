#include "advert/logo.h"

namespace {

// Rows 1 and 8 are the top edges of the two panels, rows 7 and 14 their bottom
// edges; the bright-white runs between carry the lettering, "Night" above and
// "cisterns" below, in strokes of dollar signs.
// clang-format off
constexpr LogoRun kLogoRow1[] = {
    {8, "           ,a$$$\xFD\xFD\xFD\xFD$\xFD\xFD\xFD\xFD$$$$$\xFD\xFD\xFD\xFD$$$$\xFD\xFD$$$$$\xFD\xFD\xFD$$$$$\xFD\xFD\xFD\xFD$$$$\xFD\xFD\xFD\xFD$$$$a,"},
};
constexpr LogoRun kLogoRow2[] = {
    {8, "           $$$'"},
    {15, " $$$.   $$ "},
    {8, "`$'"},
    {15, "   $$ "},
    {8, "\xFD'"},
    {15, "   "},
    {8, " $$$'"},
    {15, ",$$.'"},
    {8, "`\xFD"},
    {15, " $$   "},
    {8, "`\xFD"},
    {15, "  $$  "},
    {8, " `$$$"},
};
constexpr LogoRun kLogoRow3[] = {
    {8, "           $$'"},
    {15, "  $$`$.  $$                "},
    {8, "$$'"},
    {15, "$$  $$   $$     $$$$$  "},
    {8, " $$$"},
};
constexpr LogoRun kLogoRow4[] = {
    {8, "           $$,"},
    {15, "  $$ `$. $$     ,$$$      "},
    {8, " `\xFD"},
    {15, " `$$$$'   $$$$.    $$    "},
    {8, "$$$"},
};
constexpr LogoRun kLogoRow5[] = {
    {8, "           $$$,"},
    {15, " $$  `$.$$ "},
    {8, ",a,"},
    {15, "   $$  "},
    {8, ","},
    {15, "     $$      "},
    {8, ",b"},
    {15, " $$ $$    $$    "},
    {8, "$$$"},
};
constexpr LogoRun kLogoRow6[] = {
    {8, "           $$$$,"},
    {15, "$$   `$$$"},
    {8, ",$$$,"},
    {15, ",$$$,"},
    {8, ",$,"},
    {15, "    `$$$$$'"},
    {8, ",$$,"},
    {15, "$$ $$"},
    {8, ",$,"},
    {15, " `$$$ "},
    {8, ",$$$"},
};
constexpr LogoRun kLogoRow7[] = {
    {8, "           $$$$$$aa$$$aa$$$$$$$aaa$$$$$aaaa$$$$a$$$$$$aaa$$$$$aaaa$$$$$"},
};
constexpr LogoRun kLogoRow8[] = {
    {8, "           $$$$$\xFD\xFD\xFD\xFD\xFD$$$$\xFD\xFD\xFD\xFD$$$$\xFD\xFD\xFD\xFD$$$$\xFD\xFD\xFD\xFD$$$$$\xFD\xFD\xFD\xFD$\xFD\xFD\xFD\xFD$$$$\xFD\xFD\xFD\xFD$$$$"},
};
constexpr LogoRun kLogoRow9[] = {
    {8, "           $$$'"},
    {15, "       "},
    {8, "\xFD'"},
    {15, " $$   "},
    {8, "`\xFD"},
    {15, "      "},
    {8, "`'"},
    {15, " $$   "},
    {8, "`$'"},
    {15, "           "},
    {8, "`\xFD"},
    {15, "  ,$$."},
    {8, "`$$"},
};
constexpr LogoRun kLogoRow10[] = {
    {8, "           $$'"},
    {15, " ,$$$$.           ,$$$$. $$$$$ ,$$$. $$,$$ $$,$$. $$   "},
    {8, "$$"},
};
constexpr LogoRun kLogoRow11[] = {
    {8, "           $$,"},
    {15, "$$         $$     $$$.  "},
    {8, " .,"},
    {15, "$$ $$  $$ $$'   $$  $$ `$$. "},
    {8, "$$"},
};
constexpr LogoRun kLogoRow12[] = {
    {8, "           $$$,"},
    {15, "$$        $$ "},
    {8, ",$$,"},
    {15, "  `$$$"},
    {8, " $"},
    {15, " $$ $$$$$' $$    $$ "},
    {8, ","},
    {15, "$$   $$"},
    {8, " $$"},
};
constexpr LogoRun kLogoRow13[] = {
    {8, "           $$$$,"},
    {15, "`$$$$'"},
    {8, ",a,"},
    {15, "$$"},
    {8, " $$$$,"},
    {15, "$$$$'"},
    {8, ",$,"},
    {15, "$$ `$$"},
    {8, " $,"},
    {15, " $$    $$"},
    {8, ",$a"},
    {15, "$ $$$'"},
    {8, ",$$"},
};
constexpr LogoRun kLogoRow14[] = {
    {8, "           `\xFD$$$$aaaa$$$$$a$$$$$$$aaa$$$$$aaaa$$$$$a$$$$$a$$$$$$aaa$$\xFD'"},
};


}  // namespace

const std::array<LogoRow, kLogoRows> LogoTable = {{
    {kLogoRow1}, {kLogoRow2}, {kLogoRow3}, {kLogoRow4}, {kLogoRow5}, {kLogoRow6}, {kLogoRow7},
    {kLogoRow8}, {kLogoRow9}, {kLogoRow10}, {kLogoRow11}, {kLogoRow12}, {kLogoRow13}, {kLogoRow14},
}};
// clang-format on

void paintLogo(Console& console) {
  for (const LogoRow& row : LogoTable) {
    for (std::size_t index = 0; index < row.runs.size(); ++index) {
      const LogoRun& run = row.runs[index];
      // A row's first run takes the colour left by the row above: dark grey.
      if (index > 0) console.setColor(run.color);
      if (index + 1 < row.runs.size())
        console.write(run.text);
      else
        console.writeLine(run.text);
    }
  }
}
