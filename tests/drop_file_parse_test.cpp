// Drop files as BBS software writes them, and as it never should: each format's
// fields read and checked, a table of cases, and the file itself read bounded.
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "console/board/drop_file.h"
#include "tests/drop_files.h"
#include "tests/harness/scratch_folder.h"

namespace {

// One row of the table: a drop file's text and what parseDropFile should make of it. The last two
// members have defaults, so a row that parses stops after `expected`, while a refused row writes
// {} there and then its part of the message.
struct ParseCase {
  const char* name;
  DropFormat format;
  // The whole file's content. It is a std::string because the Door32Nul row holds a zero byte,
  // where a C string would end.
  std::string text;
  bool parses;
  DropFile expected{};       // when it parses
  std::string problem = "";  // when it does not: a part of the message
};

// googletest finds this by argument lookup when it prints a parameter, so a failure names the row
// instead of dumping the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

constexpr DropFormat kDoor32 = DropFormat::kDoor32Sys;
constexpr DropFormat kDoorSys = DropFormat::kDoorSys;
constexpr DropFormat kDorinfo = DropFormat::kDorinfoDef;

// The braces fill DropFile by position: line, handle, baud, graphics. Reordering its members would
// break or silently change the expected values.
DropFile on(CallerLine line, int handle, std::int64_t baud, bool graphics) { return {line, handle, baud, graphics}; }
// A caller reached over the terminal has no handle, shown as -1. All the DOOR.SYS and DORINFO rows
// that parse expect this, whatever COM port they name; only DOOR32.SYS rows expect a handle.
DropFile terminal(std::int64_t baud, bool graphics) { return on(CallerLine::kTerminal, -1, baud, graphics); }

// Limits are tested on both sides where it matters: handle 1048576 is taken and 1048577 refused. A
// local caller loses the file's rate: comm type 0 with 38400 is expected as baud 0, as is COM0. An
// empty handle alone keeps the rate, so 2400 stays 2400 on the terminal. Emulation 0 means no
// graphics, 1 to 4 mean graphics, 5 is refused. The byte 0x1A is accepted as the very last one but
// refused in the middle. Row names become test names, so each must be unique and made of letters
// and digits.
const ParseCase kParseCases[] = {
    // DOOR32.SYS: each comm type and emulation
    {"Door32Telnet", kDoor32, door32("2", "5", "38400", "1"), true, on(CallerLine::kTelnet, 5, 38400, true)},
    {"Door32Serial", kDoor32, door32("1", "7", "2400", "1"), true, on(CallerLine::kSerial, 7, 2400, true)},
    {"Door32LocalHasNoCap", kDoor32, door32("0", "0", "38400", "1"), true, terminal(0, true)},
    {"Door32NoHandleIsTheTerminal", kDoor32, door32("2", "", "2400", "1"), true, terminal(2400, true)},
    {"Door32Ascii", kDoor32, door32("2", "5", "0", "0"), true, on(CallerLine::kTelnet, 5, 0, false)},
    {"Door32Avatar", kDoor32, door32("2", "5", "9600", "2"), true, on(CallerLine::kTelnet, 5, 9600, true)},
    {"Door32Rip", kDoor32, door32("2", "5", "9600", "3"), true, on(CallerLine::kTelnet, 5, 9600, true)},
    {"Door32MaxGraphics", kDoor32, door32("2", "5", "9600", "4"), true, on(CallerLine::kTelnet, 5, 9600, true)},
    {"Door32UnixLineEnds", kDoor32, "2\n5\n2400\nBBS\n1\nJo\njo\n10\n60\n1\n1\n", true,
     on(CallerLine::kTelnet, 5, 2400, true)},
    {"Door32TrailingSpaces", kDoor32, dosLines({"2  ", " 5 ", "2400\t", "BBS", "1", "Jo", "jo", "10", "60", "1 ", "1"}),
     true, on(CallerLine::kTelnet, 5, 2400, true)},
    {"Door32NoLastLineEnd", kDoor32, "2\r\n5\r\n2400\r\nBBS\r\n1\r\nJo\r\njo\r\n10\r\n60\r\n1\r\n1", true,
     on(CallerLine::kTelnet, 5, 2400, true)},
    {"Door32DosEndOfFile", kDoor32, door32("2", "5", "2400", "1") + "\x1A", true,
     on(CallerLine::kTelnet, 5, 2400, true)},
    {"Door32HighestBaud", kDoor32, door32("2", "5", "2147483647", "1"), true,
     on(CallerLine::kTelnet, 5, kMostBaud, true)},
    {"Door32HighestHandle", kDoor32, door32("2", "1048576", "0", "1"), true,
     on(CallerLine::kTelnet, static_cast<int>(kMostHandle), 0, true)},
    {"Door32CommTypeThree", kDoor32, door32("3", "5", "2400", "1"), false, {}, "line 1, the comm type"},
    {"Door32NegativeHandle", kDoor32, door32("2", "-5", "2400", "1"), false, {}, "line 2, the handle"},
    {"Door32AbsurdHandle", kDoor32, door32("2", "99999999999", "2400", "1"), false, {}, "line 2, the handle"},
    {"Door32HandleOverTheCeiling", kDoor32, door32("2", "1048577", "2400", "1"), false, {}, "line 2, the handle"},
    {"Door32WordForHandle", kDoor32, door32("2", "socket", "2400", "1"), false, {}, "line 2, the handle"},
    {"Door32BaudWithAWord", kDoor32, door32("2", "5", "2400 BAUD", "1"), false, {}, "line 3, the baud rate"},
    {"Door32AbsurdBaud", kDoor32, door32("2", "5", "99999999999", "1"), false, {}, "line 3, the baud rate"},
    {"Door32NegativeBaud", kDoor32, door32("2", "5", "-2400", "1"), false, {}, "line 3, the baud rate"},
    {"Door32EmulationFive", kDoor32, door32("2", "5", "2400", "5"), false, {}, "line 10, the emulation"},
    {"Door32EmptyEmulation", kDoor32, door32("2", "5", "2400", ""), false, {}, "line 10, the emulation"},
    {"Door32TooShort", kDoor32, dosLines({"2", "5", "2400"}), false, {}, "has 3 lines"},
    {"Door32Empty", kDoor32, "", false, {}, "has 0 lines"},
    {"Door32Nul", kDoor32, door32("2", "5", "2400", "1").replace(20, 1, 1, '\0'), false, {}, "not text"},
    {"Door32Escape", kDoor32, door32("2", "5", "2400", "1").replace(20, 1, "\x1b[2J"), false, {}, "not text"},
    {"Door32EndOfFileInside", kDoor32, "2\r\n\x1A" + door32("2", "5", "2400", "1"), false, {}, "not text"},

    // DOOR.SYS, both forms
    {"DoorSys52Remote", kDoorSys, doorSys("COM1:", "38400", "GR"), true, terminal(38400, true)},
    {"DoorSys31Remote", kDoorSys, doorSys("COM2:", "2400", "GR", 31), true, terminal(2400, true)},
    {"DoorSysLocal", kDoorSys, doorSys("COM0:", "38400", "GR"), true, terminal(0, true)},
    {"DoorSysNoGraphics", kDoorSys, doorSys("COM1:", "2400", "NG"), true, terminal(2400, false)},
    {"DoorSysSevenBitCaller", kDoorSys, doorSys("COM1:", "2400", "7E", 31), true, terminal(2400, false)},
    {"DoorSysPortWithoutColon", kDoorSys, doorSys("COM1", "9600", "gr"), true, terminal(9600, true)},
    {"DoorSysPortAPath", kDoorSys, doorSys("/dev/ttyS0", "2400", "GR"), false, {}, "line 1, the COM port"},
    {"DoorSysBadGraphics", kDoorSys, doorSys("COM1:", "2400", "YES"), false, {}, "line 20, the graphics"},
    {"DoorSysBadPageLength", kDoorSys, doorSys("COM1:", "2400", "GR", 52, "-1"), false, {}, "line 21"},
    {"DoorSysTooShort", kDoorSys, doorSys("COM1:", "2400", "GR", 20), false, {}, "has 20 lines"},

    // DORINFO1.DEF
    {"DorinfoRemote", kDorinfo, dorinfo("COM1", "38400 BAUD,N,8,1", "1"), true, terminal(38400, true)},
    {"DorinfoLocal", kDorinfo, dorinfo("COM0", "0 BAUD,N,8,1", "1"), true, terminal(0, true)},
    {"DorinfoAscii", kDorinfo, dorinfo("COM1", "2400 BAUD,N,8,1", "0"), true, terminal(2400, false)},
    {"DorinfoRbbsAnsi", kDorinfo, dorinfo("COM1", "2400 BAUD,N,8,1", "2"), true, terminal(2400, true)},
    {"DorinfoLockedRate", kDorinfo, dorinfo("COM2", "19200 BAUD-R,N,8,1", "1"), true, terminal(19200, true)},
    {"DorinfoNoBaudWord", kDorinfo, dorinfo("COM1", "2400", "1"), false, {}, "line 5"},
    {"DorinfoBadGraphics", kDorinfo, dorinfo("COM1", "2400 BAUD,N,8,1", "9"), false, {}, "line 10, the graphics"},
    {"DorinfoBadPort", kDorinfo, dorinfo("LPT1", "2400 BAUD,N,8,1", "1"), false, {}, "line 4, the COM port"},
};

class DropFileFields : public testing::TestWithParam<ParseCase> {};

TEST_P(DropFileFields, AreReadAndChecked) {
  const ParseCase& c = GetParam();
  // Handle 99 and baud 99 are expected by no row, so a parse that succeeds without setting them
  // fails the comparisons below.
  DropFile dropFile{CallerLine::kSerial, 99, 99, false};
  std::string problem;
  // An assertion, not an expectation: if the verdict is wrong, neither the fields nor the message
  // are worth comparing.
  ASSERT_EQ(parseDropFile(c.format, c.text, dropFile, problem), c.parses) << problem;
  if (c.parses) {
    EXPECT_EQ(dropFile.line, c.expected.line);
    EXPECT_EQ(dropFile.handle, c.expected.handle);
    EXPECT_EQ(dropFile.baud, c.expected.baud);
    EXPECT_EQ(dropFile.graphics, c.expected.graphics);
    // A row that parsed has no message to check; what follows is for refused rows.
    return;
  }
  // Only a part is compared, so the wording around it may change. An empty part would be found in
  // any message, so a refused row has to name its own.
  EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  // Control bytes from the file must not reach the message: the ESC of the Door32Escape row is
  // 0x1B, below the space, and would fail here. Bytes from 0x80 up fail whether char is signed or
  // not, being either negative or above 0x7E.
  for (const char byte : problem) EXPECT_TRUE(byte >= ' ' && byte < 0x7F) << "the message quotes the file: " << problem;
}

// Without the name function googletest would number the rows. With it a test is called
// Formats/DropFileFields.AreReadAndChecked/Door32Telnet and can be run alone by that name.
INSTANTIATE_TEST_SUITE_P(Formats, DropFileFields, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& test) { return std::string(test.param.name); });

// The folder part and the case of letters do not count, but the whole last name must match.
// DORINFO may be followed by one letter or digit or by nothing: DORINFO9 passes, while DORINFO10
// has two and DORINFO_ has neither. A path ending in a slash has no last name.
TEST(DropFileNames, TellTheFormatInAnyCase) {
  const struct {
    const char* path;
    std::optional<DropFormat> format;
  } cases[] = {
      {"DOOR32.SYS", DropFormat::kDoor32Sys},
      {"/bbs/node1/door32.sys", DropFormat::kDoor32Sys},
      {"/bbs/node1/DOOR.SYS", DropFormat::kDoorSys},
      {"Door.Sys", DropFormat::kDoorSys},
      {"/bbs/DORINFO1.DEF", DropFormat::kDorinfoDef},
      {"dorinfo9.def", DropFormat::kDorinfoDef},
      {"DORINFOA.DEF", DropFormat::kDorinfoDef},
      {"DORINFO.DEF", DropFormat::kDorinfoDef},
      {"DORINFO10.DEF", std::nullopt},
      {"DORINFO_.DEF", std::nullopt},
      {"/bbs/DOOR32.SYS/", std::nullopt},
      {"DOOR32.SYS.bak", std::nullopt},
      {"CHAIN.TXT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dropFormatNamed(c.path), c.format) << c.path;
}

// The file itself: only a regular file, read up to the bound; nothing else is
// opened, and a FIFO in its place does not hold the program.
class DropFileReading : public testing::Test {
 protected:
  // Makes a file in the scratch folder and returns its path. O_TRUNC lets one test write the same
  // name twice with no tail of the earlier text left.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = scratch.file(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // ASSERT macros return without a value and so cannot stand in a function that returns a
    // string; a failure here is recorded and the test goes on.
    EXPECT_GE(fd, 0);
    // The :: is needed, since the fixture's own write hides the system call.
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return path;
  }
  // Expects the read to be refused and hands back the reason, for the test to compare.
  std::string problemReading(const std::string& path) {
    DropFile dropFile;
    std::string problem;
    EXPECT_FALSE(readDropFile(path.c_str(), dropFile, problem));
    return problem;
  }
  // googletest builds the fixture anew for each test, and this member with it.
  ScratchFolder scratch;
};

TEST_F(DropFileReading, ReadsAFileAsBbsSoftwareWritesIt) {
  DropFile dropFile;
  std::string problem;
  // The path is a temporary string; it lives until the whole call has ended, so its c_str() stays
  // valid for readDropFile.
  ASSERT_TRUE(readDropFile(write("DOOR32.SYS", door32("2", "5", "2400", "1")).c_str(), dropFile, problem)) << problem;
  EXPECT_EQ(dropFile.line, CallerLine::kTelnet);
  EXPECT_EQ(dropFile.handle, 5);
}

TEST_F(DropFileReading, RefusesWhatIsNoDropFile) {
  std::string longest = door32("2", "5", "2400", "1");
  // Padded with spaces to exactly the bound, which must still be read; two more bytes below must
  // not.
  longest.resize(kMostDropFileBytes, ' ');
  DropFile dropFile;
  std::string problem;
  EXPECT_TRUE(readDropFile(write("DOOR32.SYS", longest).c_str(), dropFile, problem)) << "at the bound: " << problem;

  EXPECT_NE(problemReading(write("DOOR32.SYS", longest + "\r\n")).find("longer than 16384 bytes"), std::string::npos);
  // The same text is accepted under the name DOOR32.SYS, so only the name can be the reason.
  EXPECT_NE(problemReading(write("node.cfg", door32("2", "5", "2400", "1"))).find("is not named"), std::string::npos);
  // This must come before the FIFO below, which takes this very path; here nothing has that name
  // yet.
  EXPECT_NE(problemReading(scratch.file("DOOR.SYS")).find("No such file"), std::string::npos);
  const std::string folder = scratch.file("sub");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // The folder bears a drop file's name, so the name check lets it through and the kind of file
  // decides.
  const std::string folderNamed = folder + "/DORINFO1.DEF";
  ASSERT_EQ(mkdir(folderNamed.c_str(), 0755), 0);
  EXPECT_EQ(problemReading(folderNamed), "is a folder");
  // Nobody opens the other end for writing, so a plain blocking open for reading would hang the
  // test here instead of failing it.
  const std::string fifo = scratch.file("DOOR.SYS");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(problemReading(fifo), "is not a regular file");
  // /dev/zero is a device, not a folder, so the system cannot go through it to `..` and the open
  // fails with that error. The name at the end is a valid one, so the name check is passed first.
  EXPECT_EQ(problemReading("/dev/zero/../DOOR.SYS"), "cannot be opened: Not a directory");
}

}  // namespace
