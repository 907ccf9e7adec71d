#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/keys/type_ahead.h"
#include "tests/printers.h"

namespace {

constexpr std::int64_t kMillisecond = 1'000'000;

// Bytes that arrive together, at a moment in milliseconds from the start.
struct Arrival {
  std::string bytes;
  double at;
};

std::int64_t nanoseconds(double milliseconds) { return static_cast<std::int64_t>(milliseconds * kMillisecond); }

// Every key waiting, oldest first.
std::vector<KeyCode> takeAll(TypeAhead& typeAhead) {
  std::vector<KeyCode> keys;
  for (KeyCode key = typeAhead.take(); key != kNoKey; key = typeAhead.take()) keys.push_back(key);
  return keys;
}

struct TimedCase {
  const char* name;
  std::vector<Arrival> arrivals;
  std::vector<KeyCode> keys;  // what polls take once everything has settled
};

void PrintTo(const TimedCase& c, std::ostream* out) { *out << c.name; }

KeyCode ch(int code) { return characterKey(static_cast<std::uint8_t>(code)); }
KeyCode ext(int scan) { return extendedKey(static_cast<std::uint8_t>(scan)); }

const std::string kEsc = "\x1b";
const double kGrace = kEscapeGraceMilliseconds;

const TimedCase kTimedCases[] = {
    {"EscapeAlone", {{kEsc, 0}}, {ch(27)}},
    {"EscapeThenCharacterWithinTheGraceIsAlt", {{kEsc, 0}, {"x", 10}}, {ext(45)}},
    {"EscapeThenCharacterAtTheGraceIsAlt", {{kEsc, 0}, {"x", kGrace}}, {ext(45)}},
    {"EscapeThenCharacterAfterTheGrace", {{kEsc, 0}, {"x", kGrace + 1}}, {ch(27), ch('x')}},
    {"EscapeThenTypingSixtyMillisecondsLater", {{kEsc, 0}, {"ls\r", 60}}, {ch(27), ch('l'), ch('s'), ch(13)}},
    {"EscapeEscapeAloneIsAltEsc", {{kEsc + kEsc, 0}}, {}},
    {"EscapeEscapeTenMillisecondsApartIsAltEsc", {{kEsc, 0}, {kEsc, 10}}, {}},
    {"TwoEscapesThirtyMillisecondsApart", {{kEsc, 0}, {kEsc, 30}}, {ch(27), ch(27)}},
    {"TwoEscapesEightyMillisecondsApart", {{kEsc, 0}, {kEsc, 80}}, {ch(27), ch(27)}},
    {"RxvtAltUpAtOnce", {{kEsc + kEsc + "[A", 0}}, {}},
    {"RxvtAltF5AtOnce", {{kEsc + kEsc + "[15~", 0}}, {ext(108)}},
    {"SequenceTenMillisecondsABytePart",
     {{kEsc, 0}, {"[", 10}, {"1", 20}, {";", 30}, {"5", 40}, {"D", 50}},
     {ext(115)}},
    {"ArrowFifteenMillisecondsABytePart", {{kEsc, 0}, {"[", 15}, {"A", 30}}, {ext(72)}},
    {"SequenceBrokenByAPause", {{kEsc + "[1;", 0}, {"5D", 40}}, {ch('5'), ch('D')}},
    {"EscapeAfterAKeyBegunAndSettled", {{"a" + kEsc, 0}, {"b", 100}}, {ch('a'), ch(27), ch('b')}},
};

class TimedCases : public testing::TestWithParam<TimedCase> {};

TEST_P(TimedCases, YieldTheKeys) {
  TypeAhead typeAhead(InputCharset::kUtf8);
  double last = 0;
  for (const Arrival& arrival : GetParam().arrivals) {
    for (const char byte : arrival.bytes) typeAhead.arrive(static_cast<std::uint8_t>(byte), nanoseconds(arrival.at));
    last = arrival.at;
  }
  typeAhead.settle(nanoseconds(last + 1000));
  EXPECT_EQ(takeAll(typeAhead), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(TypeAhead, TimedCases, testing::ValuesIn(kTimedCases),
                         [](const testing::TestParamInfo<TimedCase>& test) { return test.param.name; });

// Bytes found waiting when the program looks came while it was not listening: they
// join the key in progress however late the look, and all of one read arrive
// together; only a look that finds nothing settles a key.
struct WaitingCase {
  const char* name;
  std::vector<Arrival> reads;  // what each read found waiting, and when
  std::vector<KeyCode> keys;
};

void PrintTo(const WaitingCase& c, std::ostream* out) { *out << c.name; }

const WaitingCase kWaitingCases[] = {
    {"EscapeThenTheArrowFoundAfterAStop", {{kEsc, 0}, {"[A", 100}}, {ext(72)}},
    {"EscapeThenACharacterFoundLate", {{kEsc, 0}, {"x", 500}}, {ext(45)}},
    {"AWholeArrowInOneRead", {{kEsc + "[A", 0}}, {ext(72)}},
    {"APasteInOneRead", {{"ab" + kEsc + "[Bc", 0}}, {ch('a'), ch('b'), ext(80), ch('c')}},
    {"EscapeAtTheEndOfARead", {{"ab" + kEsc, 0}}, {ch('a'), ch('b'), ch(27)}},
};

class WaitingCases : public testing::TestWithParam<WaitingCase> {};

TEST_P(WaitingCases, YieldTheKeys) {
  TypeAhead typeAhead(InputCharset::kUtf8);
  double last = 0;
  for (const Arrival& read : GetParam().reads) {
    std::vector<std::uint8_t> bytes(read.bytes.begin(), read.bytes.end());
    typeAhead.arriveWaiting(bytes.data(), bytes.size(), nanoseconds(read.at));
    last = read.at;
  }
  typeAhead.settle(nanoseconds(last + 1000));
  EXPECT_EQ(takeAll(typeAhead), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(TypeAhead, WaitingCases, testing::ValuesIn(kWaitingCases),
                         [](const testing::TestParamInfo<WaitingCase>& test) { return test.param.name; });

TEST(TypeAhead, AnEscapeSettlesOnlyOnceItsGraceHasPassed) {
  TypeAhead typeAhead(InputCharset::kUtf8);
  typeAhead.arrive(27, nanoseconds(100));
  ASSERT_TRUE(typeAhead.deadline().has_value());
  EXPECT_EQ(*typeAhead.deadline(), nanoseconds(100 + kGrace) + 1);
  typeAhead.settle(nanoseconds(100 + kGrace));
  EXPECT_EQ(typeAhead.take(), kNoKey);
  EXPECT_FALSE(typeAhead.escapeWaiting());
  typeAhead.settle(*typeAhead.deadline());
  EXPECT_FALSE(typeAhead.deadline().has_value());
  EXPECT_TRUE(typeAhead.escapeWaiting());
  EXPECT_EQ(typeAhead.take(), kEscapeKey);
  EXPECT_FALSE(typeAhead.escapeWaiting());
}

TEST(TypeAhead, KeepsFifteenKeysInOrderAndLosesTheSixteenth) {
  TypeAhead typeAhead(InputCharset::kUtf8);
  const std::string typed = "abcdefghijklmnop";  // 16 keys
  for (const char key : typed) typeAhead.arrive(static_cast<std::uint8_t>(key), 0);
  EXPECT_EQ(typeAhead.waiting(), kTypeAheadKeys);
  for (std::size_t index = 0; index < kTypeAheadKeys; ++index) EXPECT_EQ(typeAhead.take(), ch(typed[index]));
  EXPECT_EQ(typeAhead.take(), kNoKey);
}

TEST(TypeAhead, AnEscapeBehindFourteenKeysIsTheFifteenthTaken) {
  TypeAhead typeAhead(InputCharset::kUtf8);
  for (int key = 0; key < 14; ++key) typeAhead.arrive('a', 0);
  typeAhead.arrive(27, 0);
  typeAhead.arrive('z', nanoseconds(100));  // the grace passed: Escape is settled, z is lost
  EXPECT_TRUE(typeAhead.escapeWaiting());
  for (int poll = 0; poll < 14; ++poll) EXPECT_EQ(typeAhead.take(), ch('a'));
  EXPECT_EQ(typeAhead.take(), kEscapeKey);
  EXPECT_EQ(typeAhead.take(), kNoKey);
}

TEST(TypeAhead, AKeyTypedIntoAFullTypeAheadIsLostEvenAnEscape) {
  TypeAhead typeAhead(InputCharset::kUtf8);
  for (std::size_t key = 0; key < kTypeAheadKeys; ++key) typeAhead.arrive('a', 0);
  typeAhead.arrive(27, 0);
  typeAhead.settle(nanoseconds(100));
  EXPECT_FALSE(typeAhead.escapeWaiting());
  EXPECT_EQ(typeAhead.take(), ch('a'));
  typeAhead.arrive(27, nanoseconds(200));  // a place is free again
  typeAhead.settle(nanoseconds(300));
  EXPECT_TRUE(typeAhead.escapeWaiting());
}

}  // namespace
