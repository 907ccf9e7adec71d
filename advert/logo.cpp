#include "advert/logo.h"

namespace {

// Rows 1 and 8 are the top edges of the two panels, rows 7 and 14 their bottom
// edges; the bright-white runs between carry the lettering, "Night" above and
// "cisterns" below, in strokes of dollar signs.
// clang-format off
constexpr LogoRun kLogoRow1[] = {
    {kLogoSlabColor, "           ,a$$$\xFD\xFD\xFD\xFD$\xFD\xFD\xFD\xFD$$$$$\xFD\xFD\xFD\xFD$$$$\xFD\xFD$$$$$\xFD\xFD\xFD$$$$$\xFD\xFD\xFD\xFD$$$$\xFD\xFD\xFD\xFD$$$$a,"},
};
constexpr LogoRun kLogoRow2[] = {
    {kLogoSlabColor, "           $$$'"},
    {kLogoLetterColor, " $$$.   $$ "},
    {kLogoSlabColor, "`$'"},
    {kLogoLetterColor, "   $$ "},
    {kLogoSlabColor, "\xFD'"},
    {kLogoLetterColor, "   "},
    {kLogoSlabColor, " $$$'"},
    {kLogoLetterColor, ",$$.'"},
    {kLogoSlabColor, "`\xFD"},
    {kLogoLetterColor, " $$   "},
    {kLogoSlabColor, "`\xFD"},
    {kLogoLetterColor, "  $$  "},
    {kLogoSlabColor, " `$$$"},
};
constexpr LogoRun kLogoRow3[] = {
    {kLogoSlabColor, "           $$'"},
    {kLogoLetterColor, "  $$`$.  $$                "},
    {kLogoSlabColor, "$$'"},
    {kLogoLetterColor, "$$  $$   $$     $$$$$  "},
    {kLogoSlabColor, " $$$"},
};
constexpr LogoRun kLogoRow4[] = {
    {kLogoSlabColor, "           $$,"},
    {kLogoLetterColor, "  $$ `$. $$     ,$$$      "},
    {kLogoSlabColor, " `\xFD"},
    {kLogoLetterColor, " `$$$$'   $$$$.    $$    "},
    {kLogoSlabColor, "$$$"},
};
constexpr LogoRun kLogoRow5[] = {
    {kLogoSlabColor, "           $$$,"},
    {kLogoLetterColor, " $$  `$.$$ "},
    {kLogoSlabColor, ",a,"},
    {kLogoLetterColor, "   $$  "},
    {kLogoSlabColor, ","},
    {kLogoLetterColor, "     $$      "},
    {kLogoSlabColor, ",b"},
    {kLogoLetterColor, " $$ $$    $$    "},
    {kLogoSlabColor, "$$$"},
};
constexpr LogoRun kLogoRow6[] = {
    {kLogoSlabColor, "           $$$$,"},
    {kLogoLetterColor, "$$   `$$$"},
    {kLogoSlabColor, ",$$$,"},
    {kLogoLetterColor, ",$$$,"},
    {kLogoSlabColor, ",$,"},
    {kLogoLetterColor, "    `$$$$$'"},
    {kLogoSlabColor, ",$$,"},
    {kLogoLetterColor, "$$ $$"},
    {kLogoSlabColor, ",$,"},
    {kLogoLetterColor, " `$$$ "},
    {kLogoSlabColor, ",$$$"},
};
constexpr LogoRun kLogoRow7[] = {
    {kLogoSlabColor, "           $$$$$$aa$$$aa$$$$$$$aaa$$$$$aaaa$$$$a$$$$$$aaa$$$$$aaaa$$$$$"},
};
constexpr LogoRun kLogoRow8[] = {
    {kLogoSlabColor, "           $$$$$\xFD\xFD\xFD\xFD\xFD$$$$\xFD\xFD\xFD\xFD$$$$\xFD\xFD\xFD\xFD$$$$\xFD\xFD\xFD\xFD$$$$$\xFD\xFD\xFD\xFD$\xFD\xFD\xFD\xFD$$$$\xFD\xFD\xFD\xFD$$$$"},
};
constexpr LogoRun kLogoRow9[] = {
    {kLogoSlabColor, "           $$$'"},
    {kLogoLetterColor, "       "},
    {kLogoSlabColor, "\xFD'"},
    {kLogoLetterColor, " $$   "},
    {kLogoSlabColor, "`\xFD"},
    {kLogoLetterColor, "      "},
    {kLogoSlabColor, "`'"},
    {kLogoLetterColor, " $$   "},
    {kLogoSlabColor, "`$'"},
    {kLogoLetterColor, "           "},
    {kLogoSlabColor, "`\xFD"},
    {kLogoLetterColor, "  ,$$."},
    {kLogoSlabColor, "`$$"},
};
constexpr LogoRun kLogoRow10[] = {
    {kLogoSlabColor, "           $$'"},
    {kLogoLetterColor, " ,$$$$.           ,$$$$. $$$$$ ,$$$. $$,$$ $$,$$. $$   "},
    {kLogoSlabColor, "$$"},
};
constexpr LogoRun kLogoRow11[] = {
    {kLogoSlabColor, "           $$,"},
    {kLogoLetterColor, "$$         $$     $$$.  "},
    {kLogoSlabColor, " .,"},
    {kLogoLetterColor, "$$ $$  $$ $$'   $$  $$ `$$. "},
    {kLogoSlabColor, "$$"},
};
constexpr LogoRun kLogoRow12[] = {
    {kLogoSlabColor, "           $$$,"},
    {kLogoLetterColor, "$$        $$ "},
    {kLogoSlabColor, ",$$,"},
    {kLogoLetterColor, "  `$$$"},
    {kLogoSlabColor, " $"},
    {kLogoLetterColor, " $$ $$$$$' $$    $$ "},
    {kLogoSlabColor, ","},
    {kLogoLetterColor, "$$   $$"},
    {kLogoSlabColor, " $$"},
};
constexpr LogoRun kLogoRow13[] = {
    {kLogoSlabColor, "           $$$$,"},
    {kLogoLetterColor, "`$$$$'"},
    {kLogoSlabColor, ",a,"},
    {kLogoLetterColor, "$$"},
    {kLogoSlabColor, " $$$$,"},
    {kLogoLetterColor, "$$$$'"},
    {kLogoSlabColor, ",$,"},
    {kLogoLetterColor, "$$ `$$"},
    {kLogoSlabColor, " $,"},
    {kLogoLetterColor, " $$    $$"},
    {kLogoSlabColor, ",$a"},
    {kLogoLetterColor, "$ $$$'"},
    {kLogoSlabColor, ",$$"},
};
constexpr LogoRun kLogoRow14[] = {
    {kLogoSlabColor, "           `\xFD$$$$aaaa$$$$$a$$$$$$$aaa$$$$$aaaa$$$$$a$$$$$a$$$$$$aaa$$\xFD'"},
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
