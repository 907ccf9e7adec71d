// The man page as installed: it says what the program does.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Installed, ManPageSaysWhatTheProgramDoes) {
  const std::string page = NIGHTCISTERNS_STAGE_DIR "/share/man/man6/nightcisterns-ad.6.gz";
  FILE* text = popen(("gzip -dc " + page).c_str(), "r");
  ASSERT_NE(text, nullptr);
  std::string contents;
  char buffer[4096];
  std::size_t length = 0;
  while ((length = fread(buffer, 1, sizeof buffer, text)) > 0) contents.append(buffer, length);
  EXPECT_EQ(pclose(text), 0);
  for (const char* section :
       {".SH NAME", ".SH OPTIONS", ".SH KEYS", ".SH REDIRECTION", ".SH EXIT STATUS", ".SH ENVIRONMENT"})
    EXPECT_NE(contents.find(section), std::string::npos) << section;
}

}  // namespace
