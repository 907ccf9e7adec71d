// The command line: --help, --version and --ansi-art are answered on standard
// output before the terminal is touched; --drop-file names a drop file; every other
// argument, such as a bulletin board's node number or a bare drop-file path, is
// ignored and the advertisement runs.
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "advert/command_line.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/scratch_folder.h"
#include "tests/program_checks.h"
#include "tests/strace_probe.h"

namespace {

using namespace std::chrono_literals;

struct RequestCase {
  const char* name;
  std::vector<const char*> arguments;
  CommandLineRequest request;
  const char* dropFile = nullptr;
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

}  // namespace

void PrintTo(CommandLineRequest request, std::ostream* out) {
  constexpr const char* kNames[] = {"run the advertisement", "help", "version", "ANSI art", "a drop file missing"};
  *out << kNames[static_cast<int>(request)];
}

namespace {

const RequestCase kRequestCases[] = {
    {"None", {}, CommandLineRequest::kRunAdvert},
    {"Help", {"--help"}, CommandLineRequest::kHelp},
    {"ShortHelp", {"-h"}, CommandLineRequest::kHelp},
    {"Version", {"--version"}, CommandLineRequest::kVersion},
    {"ShortVersion", {"-V"}, CommandLineRequest::kVersion},
    {"NodeNumber", {"3"}, CommandLineRequest::kRunAdvert},
    {"DropFile", {"/bbs/node3/DOOR.SYS"}, CommandLineRequest::kRunAdvert},
    {"NodeThenHelp", {"3", "--help"}, CommandLineRequest::kHelp},
    {"FirstOfHelpAndVersion", {"-V", "-h"}, CommandLineRequest::kVersion},
    {"UnknownOption", {"--verbose"}, CommandLineRequest::kRunAdvert},
    {"HelpWithAValue", {"--help=all"}, CommandLineRequest::kRunAdvert},
    {"ShortOptionsTogether", {"-hV"}, CommandLineRequest::kRunAdvert},
    {"LowerCaseV", {"-v"}, CommandLineRequest::kRunAdvert},
    {"EmptyArgument", {""}, CommandLineRequest::kRunAdvert},
    {"AnsiArt", {"--ansi-art"}, CommandLineRequest::kAnsiArt},
    {"AnsiArtAfterANodeNumber", {"3", "--ansi-art", "-h"}, CommandLineRequest::kAnsiArt},
    {"DropFileOption",
     {"--drop-file", "/bbs/node3/DOOR32.SYS"},
     CommandLineRequest::kRunAdvert,
     "/bbs/node3/DOOR32.SYS"},
    {"DropFileJoined", {"--drop-file=/bbs/DOOR.SYS"}, CommandLineRequest::kRunAdvert, "/bbs/DOOR.SYS"},
    {"DropFileAndNode", {"--drop-file", "DORINFO1.DEF", "1"}, CommandLineRequest::kRunAdvert, "DORINFO1.DEF"},
    {"LastDropFileCounts",
     {"--drop-file", "a/DOOR.SYS", "--drop-file", "b/DOOR.SYS"},
     CommandLineRequest::kRunAdvert,
     "b/DOOR.SYS"},
    {"DropFilePathLikeAnOption", {"--drop-file", "--help"}, CommandLineRequest::kRunAdvert, "--help"},
    {"HelpAfterADropFile", {"--drop-file", "DOOR.SYS", "--help"}, CommandLineRequest::kHelp},
    {"DropFileWithoutAPath", {"--drop-file"}, CommandLineRequest::kDropFileMissing},
    {"DropFileEmptyPath", {"--drop-file", ""}, CommandLineRequest::kDropFileMissing},
    {"DropFileJoinedEmpty", {"--drop-file="}, CommandLineRequest::kDropFileMissing},
    {"DropFileAbbreviated", {"--drop", "DOOR.SYS"}, CommandLineRequest::kRunAdvert},
};

class Requests : public testing::TestWithParam<RequestCase> {};

TEST_P(Requests, AreReadFromTheArguments) {
  const CommandLine line = readCommandLine(GetParam().arguments);
  EXPECT_EQ(line.request, GetParam().request);
  EXPECT_STREQ(line.dropFile, GetParam().dropFile);
  EXPECT_EQ(commandLineRequest(GetParam().arguments), GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Requests, testing::ValuesIn(kRequestCases),
                         [](const testing::TestParamInfo<RequestCase>& test) { return std::string(test.param.name); });

// What the terminal showed before the program ran: the program's answer must come
// below it, with nothing cleared, moved or hidden.
constexpr std::string_view kEarlierOutput = "$ earlier output\r\n";

// Whether the answer's lines, as a terminal shows them, are `expected`: each line
// matched by a pattern, and nothing else.
bool linesMatch(const std::string& output, const std::vector<std::string>& patterns) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = output.find("\r\n"); end != std::string::npos; end = output.find("\r\n", start)) {
    lines.push_back(output.substr(start, end - start));
    start = end + 2;
  }
  if (start != output.size() || lines.size() != patterns.size()) return false;
  for (std::size_t index = 0; index < lines.size(); ++index)
    if (!std::regex_match(lines[index], std::regex(patterns[index]))) return false;
  return true;
}

struct AnswerCase {
  const char* name;
  const char* argument;
  std::vector<std::string> lines;  // a pattern for each line printed
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> kHelpLines = {
    R"(Usage: nightcisterns-ad \[--drop-file PATH\] \| --ansi-art \| --help \| --version)",
    "A full-screen colour advertisement for the Nightcisterns bulletin board, as it",
    "ran on a PC under DOS. Escape ends the message; the credit fades in and the",
    "program ends. Other arguments, such as a door's node number, are ignored.",
    "  --drop-file PATH  run as a door of BBS software: the caller's emulation, baud",
    "                    rate and connection from its DOOR32.SYS, DOOR.SYS or",
    "                    DORINFO1.DEF",
    "  --ansi-art        write the title as an ANSI art file \\(code page 437, SAUCE\\)",
    "                    to standard output and end",
    "  -h, --help        show this help and end",
    "  -V, --version     show the version and end",
    "The manual: man 6 nightcisterns-ad",
};
const std::vector<std::string> kVersionLines = {R"(nightcisterns-ad [0-9]+\.[0-9]+\.[0-9]+)"};

const AnswerCase kAnswerCases[] = {
    {"Help", "--help", kHelpLines},
    {"ShortHelp", "-h", kHelpLines},
    {"Version", "--version", kVersionLines},
    {"ShortVersion", "-V", kVersionLines},
};

// A mode no program would set by itself: echo and line editing off, an odd erase
// character. The answer must leave it exactly so.
void unusualMode(termios& mode) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  mode.c_cc[VERASE] = 'X';
  mode.c_cc[VMIN] = 3;
}

class Answers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, GoToStandardOutputWithStatusZeroAndLeaveTheTerminalAlone) {
  ProgramOptions options;
  options.command = {programPath(), GetParam().argument};
  options.foundMode = unusualMode;
  PtySession session(options);
  session.feedLater(kEarlierOutput);
  ASSERT_NO_FATAL_FAILURE(expectExitStatus(session, 0));

  const std::string& output = session.output();
  EXPECT_TRUE(linesMatch(output, GetParam().lines)) << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "an escape sequence went out";
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));

  const VtermScreen& screen = session.screen();
  EXPECT_EQ(screen.rowText(1, 1, 16), U"$ earlier output");
  EXPECT_EQ(screen.rowText(2, 1, 10), decodeUtf8(output.substr(0, 10)));
  EXPECT_EQ(screen.cursorRow(), 2 + static_cast<int>(GetParam().lines.size()));
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_TRUE(screen.cursorVisible());
}

// Seen from outside: the answer makes no terminal request at all, not even for a
// moment, and goes out in one write.
TEST_P(Answers, SetNoTerminalModeEvenForAMoment) {
  if (const auto why = straceUnavailable()) GTEST_SKIP() << *why;
  const ScratchFolder scratch;
  const std::string trace = scratch.file("trace");
  ProgramOptions options;
  options.command = underStrace(trace, {"-e", "trace=ioctl,write"}, {programPath(), GetParam().argument});
  PtySession session(options);
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  int writes = 0;
  for (const std::string& line : traceLines(trace)) {
    if (line.rfind("ioctl(", 0) == 0) ADD_FAILURE() << "the answer touched a terminal: " << line;
    if (line.rfind("write(1, ", 0) == 0) ++writes;
  }
  EXPECT_EQ(writes, 1) << "the answer is one write to standard output";
}

// An answer that cannot be written is no success.
TEST_P(Answers, ThatCannotBeWrittenFailWithAMessage) {
  ProgramOptions options;
  options.command = {programPath(), GetParam().argument};
  options.output = ProgramOptions::Output::kFullDisk;
  PtySession session(options);
  ASSERT_NO_FATAL_FAILURE(expectExitStatus(session, 1));
  EXPECT_EQ(session.output(), "nightcisterns-ad: cannot write to the standard output: No space left on device\r\n");
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Answers, testing::ValuesIn(kAnswerCases),
                         [](const testing::TestParamInfo<AnswerCase>& test) { return std::string(test.param.name); });

struct DoorCase {
  const char* name;
  std::vector<std::string> arguments;
};

void PrintTo(const DoorCase& c, std::ostream* out) { *out << c.name; }

const DoorCase kDoorCases[] = {
    {"DropFilePath", {"/bbs/node3/DOOR.SYS"}},
    {"NodeNumber", {"3"}},
    {"NodeNumberAndDropFile", {"3", "/bbs/node3/DORINFO1.DEF"}},
    {"UnknownOption", {"--verbose"}},
};

class DoorArguments : public testing::TestWithParam<DoorCase> {};

TEST_P(DoorArguments, AreIgnoredAndTheAdvertisementRuns) {
  ProgramOptions options;
  options.command = {programPath()};
  for (const std::string& argument : GetParam().arguments) options.command.push_back(argument);
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); }))
      << "the logo never appeared";
  ASSERT_TRUE(session.waitUntil(marqueeMoving)) << "the marquee never moved";
  EXPECT_FALSE(session.screen().cursorVisible());
  session.send("\x1b");
  ASSERT_TRUE(session.waitUntil(showsCredit)) << "the credit never appeared";
  expectEndedCleanly(session);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, DoorArguments, testing::ValuesIn(kDoorCases),
                         [](const testing::TestParamInfo<DoorCase>& test) { return std::string(test.param.name); });

}  // namespace
