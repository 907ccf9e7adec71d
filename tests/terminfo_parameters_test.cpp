// The parameter expander: the parameter language case by case, its failures, string
// parameters and the output's bound.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/description/terminfo_parameters.h"

namespace {

// Expands terminfo capability strings and compares the exact bytes, or expects the expansion to
// fail. The table gives a named row to each case: a capability, its numeric parameters and the
// expected text, where no value means failure and is distinct from an empty text. The
// parameterized test copies a row's numbers into the parameter array, expands into a fixed buffer
// and reads the result as a length or -1. String parameters and the exact limit of the buffer have
// a test of their own, since the rows carry numbers alone.
struct Expansion {
  const char* name;
  const char* capability;
  std::vector<int> numbers;
  std::optional<std::string> expected;  // nothing: the expansion fails
};

void PrintTo(const Expansion& expansion, std::ostream* out) { *out << expansion.name; }

// Operators take the top of the stack as their right operand: in Variables, 10 is pushed and then
// 3, and 10 - 3 gives 7. In Vt52Cursor, 19 + 32 is 51, the character 3, and 15 + 32 is 47, the
// slash. In Arithmetic, 6 * 8 is 48, divided by 7 is 6, and modulo 5 leaves 1. Overflow must wrap
// to the lowest int and not fail.
const Expansion kExpansions[] = {
    {"AnsiCursor", "\x1b[%i%p1%d;%p2%dH", {19, 15}, "\x1b[20;16H"},
    {"Vt52Cursor", "\x1bY%p1%' '%+%c%p2%' '%+%c", {19, 15}, "\x1bY3/"},
    {"Adm3aCursor", "\x1b=%p1%{32}%+%c%p2%{32}%+%c", {0, 0}, "\x1b=  "},
    {"Hp2645TwoDigitsSwapped", "\x1b&a%p2%2dc%p1%2dY", {3, 12}, "\x1b&a12c 3Y"},
    {"XtermColourLow", "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {1}, "\x1b[31m"},
    {"XtermColourBright", "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {9}, "\x1b[91m"},
    {"XtermColour256", "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {200}, "\x1b[38;5;200m"},
    {"ElseIfChainLast", "%?%p1%{0}%=%tzero%e%p1%{1}%=%tone%eother%;", {2}, "other"},
    {"NestedConditionalSkipped", "%?%p1%t%?%p2%tA%eB%;%eC%;", {0, 1}, "C"},
    {"NestedConditionalTaken", "%?%p1%t%?%p2%tA%eB%;%eC%;", {1, 0}, "B"},
    {"QuotedPercentSkipped", "%?%p1%t%'%'%c%e-%;", {0}, "-"},
    {"Variables", "%p1%Pa%p2%PZ%gZ%ga%-%d", {3, 10}, "7"},
    {"VariablesStartAtZero", "%ga%gB%+%d", {}, "0"},
    {"Arithmetic", "%p1%p2%*%{7}%/%{5}%m%d", {6, 8}, "1"},
    {"BitsAndLogic",
     "%p1%{12}%&%d %p1%{1}%|%d %p1%{3}%^%d %p1%!%d %p1%~%d %p1%{0}%A%d %p1%{0}%O%d",
     {10},
     "8 11 9 0 -11 0 1"},
    {"Comparisons", "%p1%p2%>%d%p1%p2%<%d%p1%p1%=%d", {2, 5}, "011"},
    {"Formats",
     "%p1%o %p1%x %p1%X %p1%#x %p1%#o %p1%5d| %p1%:-5d| %p1%05d %p1%.4d %p2%:+d",
     {255, 0},
     "377 ff FF 0xff 0377   255| 255  | 00255 0255 +0"},
    {"NegativeNumber", "%p1%d %p1% d", {-4}, "-4 -4"},
    {"Percent", "100%%", {}, "100%"},
    {"IncrementsOnce", "\x1b[%i%i%p1%d;%p2%dr", {0, 0}, "\x1b[1;1r"},  // vt100-s's csr
    {"Character", "%p1%c", {65}, "A"},
    {"PaddingDropped", "\x1b[H\x1b[2J$<50>$<2*/>x", {}, "\x1b[H\x1b[2Jx"},
    {"NotPaddingKept", "$5 $<x>", {}, "$5 $<x>"},
    {"NumberConstant", "%{1000}%{-1}%+%d", {}, "999"},
    {"MissingParametersAreZero", "%p9%d", {}, "0"},
    {"NumberAskedAsString", "%p1%s", {1}, std::nullopt},
    {"LengthOfANumber", "%p1%l%d", {1}, std::nullopt},
    {"StackRunsOut", "%d", {}, std::nullopt},
    {"OperatorWithOneOperand", "%p1%+%d", {1}, std::nullopt},
    {"DivisionByZero", "%p1%{0}%/%d", {1}, std::nullopt},
    {"ModuloByZero", "%p1%{0}%m%d", {1}, std::nullopt},
    {"UnknownCode", "%z", {}, std::nullopt},
    {"PercentAtTheEnd", "abc%", {}, std::nullopt},
    {"NoSuchParameter", "%p0%d", {}, std::nullopt},
    {"NoSuchVariable", "%P1", {1}, std::nullopt},
    {"UnendedConstant", "%{12", {}, std::nullopt},
    {"UnendedCharacter", "%'a", {}, std::nullopt},
    {"StackOverflows",
     "%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1%p1",
     {1},
     std::nullopt},
    {"WiderThanAnyCapability", "%p1%999d", {1}, std::nullopt},
    {"Overflow", "%{2147483647}%{1}%+%d", {}, "-2147483648"},
};

class Expansions : public testing::TestWithParam<Expansion> {};

TEST_P(Expansions, AsTheParameterLanguageSays) {
  const Expansion& c = GetParam();
  TerminfoParameter parameters[kMaxTerminfoParameters];
  // The copy has no bound of its own, so a row may hold at most kMaxTerminfoParameters numbers.
  for (std::size_t index = 0; index < c.numbers.size(); ++index) parameters[index].number = c.numbers[index];
  // Large enough for the expected texts in the table, yet too small for the 999 columns that
  // WiderThanAnyCapability asks for.
  char out[256];
  // The count is the row's own, not the array's size, so a row can refer to parameters it does not
  // supply, as MissingParametersAreZero does with the ninth.
  const int length = expandTerminfo(c.capability, parameters, static_cast<int>(c.numbers.size()), out, sizeof out);
  if (!c.expected) {
    EXPECT_EQ(length, -1);
    return;
  }
  // Has to stop the test: a length of -1 cast to size_t would make the string read far past the
  // buffer.
  ASSERT_GE(length, 0);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), *c.expected);
}

INSTANTIATE_TEST_SUITE_P(TerminfoParameters, Expansions, testing::ValuesIn(kExpansions),
                         [](const testing::TestParamInfo<Expansion>& test) { return test.param.name; });

TEST(TerminfoParameters, StringParametersAndTheOutputBound) {
  // The text pointer tells the kinds apart: the first parameter is a string, and the second, with
  // a null text, is the number 3.
  TerminfoParameter parameters[2] = {{0, "hello"}, {3, nullptr}};
  char wide[32];
  // The last item cuts hello to three characters and pads it on the right to seven, giving hel and
  // four spaces. The colon keeps the minus from being read as subtraction.
  const int length = expandTerminfo("[%p1%s|%p1%l%d|%p1%:-7.3s]", parameters, 2, wide, sizeof wide);
  ASSERT_GE(length, 0);
  EXPECT_EQ(std::string(wide, static_cast<std::size_t>(length)), "[hello|5|hel    ]");
  char out[16];
  EXPECT_EQ(expandTerminfo("%p1%d", parameters, 1, out, sizeof out), -1);              // a string asked as a number
  EXPECT_EQ(expandTerminfo("%p1%i%d", parameters, 1, out, sizeof out), -1);            // %i leaves the string; %d fails
  EXPECT_EQ(expandTerminfo("0123456789abcdefX", parameters, 0, out, sizeof out), -1);  // one byte too many
  // Sixteen bytes fill the buffer exactly and still succeed, so no room is set aside for a
  // terminating NUL and callers must go by the returned length.
  EXPECT_EQ(expandTerminfo("0123456789abcdef", parameters, 0, out, sizeof out), 16);
}

}  // namespace
