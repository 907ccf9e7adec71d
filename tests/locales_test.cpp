// The locale's charset chooses the glyphs: only ASCII in the C and POSIX locales,
// Unicode in UTF-8, and a text-only terminal's picture in each locale's own glyphs.
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/marquee.h"
#include "console/description/glyphs.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/scratch_folder.h"
#include "tests/program_checks.h"

namespace {

class PlainLocale : public testing::TestWithParam<const char*> {};

TEST_P(PlainLocale, SendsOnlyAsciiAndKeepsEveryRowsWidth) {
  ProgramOptions options;
  options.environment = {"TERM=xterm-256color", std::string("LANG=") + GetParam(), std::string("LC_ALL=") + GetParam()};
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen, Charset::kAscii); }));
  ASSERT_TRUE(session.waitUntil(
      [](const VtermScreen& screen) { return marqueeWindow(screen) != std::u32string(kMarqueeWidth, U' '); }));
  session.send("\x1b");
  ASSERT_NO_FATAL_FAILURE(expectExitStatus(session, 0));
  for (const char byte : session.output()) ASSERT_LT(static_cast<unsigned char>(byte), 0x80u);
  EXPECT_EQ(session.screen().rowText(1, 1, 34), decodeUtf8(CreditLine));
}

INSTANTIATE_TEST_SUITE_P(Locales, PlainLocale, testing::Values("C", "POSIX"));

TEST(Locales, Utf8SendsTheCodePagesGlyphsAsUnicode) {
  PtySession session;
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen, Charset::kUtf8); }));
  EXPECT_NE(session.output().find("\xC2\xB2"), std::string::npos);  // the superscript two
}

// A terminal without cursor addressing gets the picture's text with no escape
// sequence, in the glyphs of the locale's charset: no byte above 7Fh in the C
// locale, UTF-8 in C.UTF-8, the code page's own bytes in an IBM437 locale (made
// here with localedef, since none is installed).
struct DumbCase {
  const char* name;
  const char* locale;
  Charset charset;
};

void PrintTo(const DumbCase& c, std::ostream* out) { *out << c.name; }

class DumbTerminal : public testing::TestWithParam<DumbCase> {};

TEST_P(DumbTerminal, GetsThePicturesTextInTheLocalesGlyphs) {
  const DumbCase& c = GetParam();
  ProgramOptions options;
  options.environment = {"TERM=dumb", std::string("LANG=") + c.locale, std::string("LC_ALL=") + c.locale};
  std::optional<ScratchFolder> locales;
  if (c.charset == Charset::kCp437) {
    const std::string localeDirectory = locales.emplace("nightcisterns-locale").path();
    if (std::system(
            ("localedef -f IBM437 -i en_US " + localeDirectory + "/" + c.locale + " > /dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "localedef cannot make an IBM437 locale here";
    options.environment.push_back("LOCPATH=" + localeDirectory);
  }
  PtySession session(options);
  std::string title = inCharset(titleText() + ornamentLines(), c.charset);
  std::erase(title, '\r');
  const auto text = [&] {
    std::string output = session.output();
    std::erase(output, '\r');
    return output;
  };
  EXPECT_TRUE(session.waitUntil([&](const VtermScreen&) { return text().size() > title.size() + 2 * kMarqueeWidth; }));
  // The driver adds no CR (output processing is off): each line ends in the CR LF
  // the program writes, or the lines would run down in steps.
  EXPECT_EQ(session.terminalMode().c_oflag & OPOST, 0u);
  session.send("\x1b");
  ASSERT_NO_FATAL_FAILURE(expectExitStatus(session, 0));
  const std::string& raw = session.output();
  for (std::size_t at = raw.find('\n'); at != std::string::npos; at = raw.find('\n', at + 1))
    ASSERT_TRUE(at > 0 && raw[at - 1] == '\r') << "a line feed without its CR at byte " << at;
  const std::string output = text();
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "an escape sequence went to a dumb terminal";
  EXPECT_EQ(output.substr(0, title.size()), title);
  if (c.charset == Charset::kAscii) {
    for (const char byte : output) ASSERT_LT(static_cast<unsigned char>(byte), 0x80u);
  }
  EXPECT_EQ(output.find('\xFD') != std::string::npos, c.charset == Charset::kCp437);  // the superscript two
}

const DumbCase kDumbCases[] = {
    {"CLocale", "C", Charset::kAscii},
    {"Utf8", "C.UTF-8", Charset::kUtf8},
    {"Ibm437", "en_US.IBM437", Charset::kCp437},
};

INSTANTIATE_TEST_SUITE_P(Terminals, DumbTerminal, testing::ValuesIn(kDumbCases),
                         [](const testing::TestParamInfo<DumbCase>& test) { return test.param.name; });

}  // namespace
