// The man page as installed: it says what the program does, and every path, command
// and option it names shows whole at any width, to be copied.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string kPage = NIGHTCISTERNS_STAGE_DIR "/share/man/man6/nightcisterns-ad.6.gz";

// What a command prints, and whether it ended well.
std::string output(const std::string& command, bool& ended) {
  FILE* text = popen(command.c_str(), "r");
  if (!text) {
    ended = false;
    return {};
  }
  std::string contents;
  char buffer[4096];
  std::size_t length = 0;
  while ((length = fread(buffer, 1, sizeof buffer, text)) > 0) contents.append(buffer, length);
  ended = pclose(text) == 0;
  return contents;
}

TEST(Installed, ManPageSaysWhatTheProgramDoes) {
  bool ended = false;
  const std::string contents = output("gzip -dc " + kPage, ended);
  EXPECT_TRUE(ended);
  for (const char* section :
       {".SH NAME", ".SH OPTIONS", ".SH KEYS", ".SH REDIRECTION", ".SH EXIT STATUS", ".SH ENVIRONMENT"})
    EXPECT_NE(contents.find(section), std::string::npos) << section;
}

// The words of the page's source that a reader copies: those of its bold, italic and
// unfilled lines with a path, a variable, an option or a file name in them, as the
// page shows them.
std::vector<std::string> copiedWords(const std::string& source) {
  std::vector<std::string> words;
  std::istringstream lines(source);
  bool unfilled = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == ".nf" || line == ".fi") {
      unfilled = line == ".nf";
      continue;
    }
    const bool marked =
        line.starts_with(".B ") || line.starts_with(".I ") || line.starts_with(".BR ") || line.starts_with(".RI ");
    if (!marked && !unfilled) continue;
    for (std::size_t at = 0; (at = line.find("\\-", at)) != std::string::npos;) line.replace(at, 2, "-");
    std::istringstream split(line.substr(line.find(' ') + 1));
    for (std::string word; split >> word;) {
      while (!word.empty() && (word.back() == ',' || word.back() == ')' || word.back() == '.' || word.back() == '"'))
        word.pop_back();
      while (!word.empty() && (word.front() == '(' || word.front() == '"')) word.erase(0, 1);
      if (word.find_first_of("/$-.") != std::string::npos && word.size() > 2) words.push_back(word);
    }
  }
  return words;
}

TEST(Installed, ManPageShowsEveryPathAndCommandWholeAtAnyWidth) {
  bool ended = false;
  const std::string source = output("gzip -dc " + kPage, ended);
  ASSERT_TRUE(ended);
  const std::vector<std::string> words = copiedWords(source);
  ASSERT_GT(words.size(), 50u) << "the page names no path, command or option";
  for (const int width : {60, 80, 100}) {
    const std::string shown =
        output("MANWIDTH=" + std::to_string(width) + " LC_ALL=C.UTF-8 man -l " + kPage + " 2>/dev/null", ended);
    ASSERT_TRUE(ended) << "man cannot show the page";
    for (const std::string& word : words)
      EXPECT_NE(shown.find(word), std::string::npos) << word << " is not whole at " << width << " columns";
  }
}

}  // namespace
