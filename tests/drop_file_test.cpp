// The program as a door of BBS software: started with the drop file the BBS wrote,
// and with the caller's line as the BBS hands it over (a telnet socket or a serial
// line at descriptor 5, standard input and output on /dev/null), or on the terminal
// the BBS runs it on. Drop files that cannot be used end it before anything is drawn.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/marquee.h"
#include "tests/drop_files.h"
#include "tests/harness/child_processes.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/read_loop.h"
#include "tests/harness/scratch_folder.h"
#include "tests/harness/telnet_caller.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Where BBS software hands a door its caller's line: any descriptor but the standard ones.
constexpr int kHandle = 5;
// The environment of a BBS whose TERM says nothing of the caller: the drop file's
// emulation must stand over it.
const std::vector<std::string> kBoardEnvironment = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
// How long a title at 2400 baud takes to come, with room for a busy machine: about
// 1.3 KiB at 240 bytes a second.
constexpr auto kSlowTitle = 30s;

std::string writeFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write " + path);
  close(fd);
  return path;
}

// What the caller's end of a line shows: the bytes as they come, each read with its
// time, into libvterm as a PC-ANSI caller's terminal reads them, the telnet commands
// taken out where the line speaks telnet.
class CallerEnd {
 public:
  CallerEnd(int fd, bool telnet) : fd_(fd), telnet_(telnet) {
    screen_.setCodePage437(true);
    screen_.setBoldIsBright(true);
  }
  bool readUntil(const std::function<bool(const CallerEnd&)>& done, std::chrono::milliseconds limit) {
    return ::readUntil([&] { return done(*this); }, [&](std::chrono::milliseconds wait) { readSome(wait); }, limit);
  }
  void send(std::string_view keys) {
    ASSERT_EQ(::write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // True when the line was closed or hung up at the caller's end.
  bool closed() const { return closed_; }
  const std::string& received() const { return received_; }
  const VtermScreen& screen() const { return screen_; }
  // Each read: when it returned, and how much had come by then.
  const std::vector<std::pair<SteadyClock::time_point, std::size_t>>& reads() const { return reads_; }
  void readSome(std::chrono::milliseconds wait) {
    char buffer[4096];
    pollfd ready{fd_, POLLIN, 0};
    if (closed_ || poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return;
    const ssize_t length = ::read(fd_, buffer, sizeof buffer);
    if (length <= 0) {
      closed_ = length == 0 || errno != EAGAIN;
      return;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(length));
    received_ += bytes;
    reads_.push_back({SteadyClock::now(), received_.size()});
    std::string shown;
    std::string answers;
    if (telnet_)
      parser_.feed(bytes, shown, answers);
    else
      shown = bytes;
    screen_.feed(shown);
  }

 private:
  int fd_;
  bool telnet_;
  bool closed_ = false;
  TelnetCallerParser parser_;
  VtermScreen screen_{25, 80};
  std::string received_;
  std::vector<std::pair<SteadyClock::time_point, std::size_t>> reads_;
};

// BBS software starting a door: the program with the drop file's path on its
// command line, `handed` (none: -1) at descriptor `at`, standard input and output on
// /dev/null, and its standard error kept for the test. The BBS keeps its own copy
// of the line.
class BoardStart {
 public:
  BoardStart(const std::string& dropFile, int handed, int at = kHandle) {
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    startedAt_ = SteadyClock::now();
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      becomeTestChild(test);
      constexpr int kOutOfTheWay = 64;
      const int line = handed >= 0 ? fcntl(handed, F_DUPFD_CLOEXEC, kOutOfTheWay) : -1;
      const int null = ::open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(errors[1], STDERR_FILENO);
      if (line >= 0) dup2(line, at);  // a copy, open across the exec
      for (int fd = STDERR_FILENO + 1; fd < at; ++fd) close(fd);
      closeDescriptorsAbove(std::max(at, STDERR_FILENO));
      signal(SIGPIPE, SIG_DFL);
      const std::string program = programPath();
      const char* argv[] = {program.c_str(), "--drop-file", dropFile.c_str(), nullptr};
      std::vector<char*> envp;
      for (const std::string& entry : kBoardEnvironment) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      execve(argv[0], const_cast<char* const*>(argv), envp.data());
      _exit(127);
    }
    group_.own(pid_);
    close(errors[1]);
    errors_ = errors[0];
  }
  ~BoardStart() { close(errors_); }
  std::optional<int> waitForExit(std::chrono::milliseconds limit = kPromptly) {
    if (!status_) status_ = waitForLeader(pid_, group_, limit);
    return status_;
  }
  // What the program wrote to its standard error; once it ended.
  std::string errors() const { return readWaiting(errors_); }
  SteadyClock::time_point startedAt() const { return startedAt_; }

 private:
  pid_t pid_ = -1;
  int errors_ = -1;
  std::optional<int> status_;
  SteadyClock::time_point startedAt_;
  OwnedGroup group_;
};

// The caller's connection as a BBS holds it: the caller (a telnet client of the
// test's) connected, and the BBS's end accepted.
struct Connection {
  Connection() {
    int port = 0;
    const int listener = listenOnLoopback(1, port);
    caller = connectToLoopback(port);
    board = listener >= 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (listener >= 0) close(listener);
    if (caller < 0 || board < 0) throw std::runtime_error("no connection on loopback");
  }
  ~Connection() {
    close(caller);
    close(board);
  }
  int caller = -1;
  int board = -1;
};

// A serial line as the BBS holds it: a pseudo-terminal stands in for the port, the
// caller's modem at its other end.
struct SerialLine {
  SerialLine() {
    winsize size{};
    size.ws_row = kScreenRows;
    size.ws_col = kScreenColumns;
    if (openpty(&caller, &board, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    fcntl(caller, F_SETFD, FD_CLOEXEC);
    fcntl(board, F_SETFD, FD_CLOEXEC);
    // As a BBS sets its port: bytes as they come, but echo and output processing on,
    // which the door must turn off and put back.
    tcgetattr(board, &found);
    cfmakeraw(&found);
    found.c_lflag |= ECHO;
    found.c_oflag |= OPOST | ONLCR;
    tcsetattr(board, TCSANOW, &found);
    tcgetattr(board, &found);
  }
  ~SerialLine() {
    close(caller);
    close(board);
  }
  int caller = -1;
  int board = -1;
  termios found{};
};

enum class Line { kTelnet, kSerial, kTerminal };

struct BoardCase {
  const char* name;
  const char* fileName;
  std::string text;
  Line line;
  bool graphics;  // ANSI and the emulations that speak it; else ASCII
  bool slow;      // 2400 baud: the title takes seconds
};

void PrintTo(const BoardCase& c, std::ostream* out) { *out << c.name; }

const std::string kHandleText = std::to_string(kHandle);

const BoardCase kBoardCases[] = {
    {"Door32TelnetAnsi", "DOOR32.SYS", door32("2", kHandleText, "38400", "1"), Line::kTelnet, true, false},
    {"Door32TelnetAscii", "DOOR32.SYS", withTrailingSpaces(door32("2", kHandleText, "0", "0")), Line::kTelnet, false,
     false},
    {"Door32TelnetAvatar2400", "DOOR32.SYS", door32("2", kHandleText, "2400", "2"), Line::kTelnet, true, true},
    {"Door32TelnetRip", "DOOR32.SYS", door32("2", kHandleText, "38400", "3"), Line::kTelnet, true, false},
    {"Door32TelnetMaxGraphics", "door32.sys", door32("2", kHandleText, "38400", "4"), Line::kTelnet, true, false},
    {"Door32SerialAnsi", "DOOR32.SYS", withTrailingSpaces(door32("1", kHandleText, "38400", "1")), Line::kSerial, true,
     false},
    {"Door32SerialAscii2400", "DOOR32.SYS", door32("1", kHandleText, "2400", "0"), Line::kSerial, false, true},
    {"Door32LocalAnsi", "DOOR32.SYS", door32("0", "0", "38400", "1"), Line::kTerminal, true, false},
    {"DoorSys52Ansi", "DOOR.SYS", doorSys("COM1:", "38400", "GR"), Line::kTerminal, true, false},
    {"DoorSys31LocalAscii", "DOOR.SYS", withTrailingSpaces(doorSys("COM0:", "0", "NG", 31)), Line::kTerminal, false,
     false},
    {"DoorSys52Ansi2400", "DOOR.SYS", doorSys("COM2:", "2400", "GR"), Line::kTerminal, true, true},
    {"DorinfoAnsi", "DORINFO1.DEF", dorinfo("COM1", "38400 BAUD,N,8,1", "1"), Line::kTerminal, true, false},
    {"DorinfoLocalAscii", "DORINFO1.DEF", dorinfo("COM0", "0 BAUD,N,8,1", "0"), Line::kTerminal, false, false},
    {"DorinfoRbbsAnsi2400", "DORINFO3.DEF", withTrailingSpaces(dorinfo("COM1", "2400 BAUD,N,8,1", "2")),
     Line::kTerminal, true, true},
};

bool showsWholePicture(const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }

// What an ASCII caller gets: the title's text in ASCII, with CR LF, then a line a frame.
std::string asciiTitle() { return inCharset(titleText() + ornamentLines(), Charset::kAscii); }
bool textArrived(const std::string& received) { return received.size() > asciiTitle().size() + kMarqueeWidth; }
bool creditAsText(const std::string& received) {
  const std::string credit = std::string(CreditLine) + "\r\n";
  return received.size() >= 3 * credit.size() && received.ends_with(credit + credit + credit);
}

// The family the file says: PC-ANSI in code page 437 and eight colours, or ASCII
// text and no escape sequence at all.
void expectFamily(const std::string& received, const VtermScreen& screen, bool graphics) {
  if (graphics) {
    EXPECT_TRUE(showsLogoColours(screen));
    EXPECT_NE(received.find('\xFD'), std::string::npos) << "the superscript two as its code page byte";
    EXPECT_EQ(received.find("\xC2\xB2"), std::string::npos) << "UTF-8 to a code page 437 caller";
    EXPECT_FALSE(std::regex_search(received, std::regex("\x1b\\[[0-9;]*9[0-7][;m]"))) << "SGR 90-97";
    return;
  }
  EXPECT_TRUE(received.starts_with(asciiTitle())) << "not the title's text in ASCII";
  for (const char byte : received)
    ASSERT_TRUE(byte == '\r' || byte == '\n' || (byte >= ' ' && byte < 0x7F))
        << "a byte " << static_cast<int>(static_cast<unsigned char>(byte)) << " to an ASCII caller";
}

class BoardDoor : public testing::TestWithParam<BoardCase> {
 protected:
  std::string dropFile() const { return writeFile(scratch_.file(GetParam().fileName), GetParam().text); }
  std::chrono::milliseconds titleTime() const { return GetParam().slow ? kSlowTitle : kPromptly; }
  // The picture in the file's family, then Escape and the credit.
  void seePictureThenEscape(CallerEnd& caller) {
    const bool graphics = GetParam().graphics;
    ASSERT_TRUE(caller.readUntil(
        [&](const CallerEnd& end) { return graphics ? showsWholePicture(end.screen()) : textArrived(end.received()); },
        titleTime()))
        << "no picture; " << caller.received().size() << " bytes came";
    expectFamily(caller.received(), caller.screen(), graphics);
    caller.send("\x1b");
    ASSERT_TRUE(caller.readUntil(
        [&](const CallerEnd& end) { return graphics ? showsCredit(end.screen()) : creditAsText(end.received()); },
        kSlowTitle))
        << "Escape did not bring the credit";
  }
  ScratchFolder scratch_;
};

// The caller's socket accepted by the BBS and handed over at descriptor 5: the
// door draws on it as the BBS negotiated it, and leaves it to the BBS at its end.
void runOnTelnetSocket(const std::string& dropFile, const std::function<void(CallerEnd&)>& seePictureThenEscape) {
  Connection connection;
  const int flags = fcntl(connection.board, F_GETFL);
  int delay = -1;
  socklen_t length = sizeof delay;
  getsockopt(connection.board, IPPROTO_TCP, TCP_NODELAY, &delay, &length);
  CallerEnd caller(connection.caller, true);
  BoardStart door(dropFile, connection.board);
  // What a client says of itself on its own: the door takes it out and answers none.
  caller.send(std::string("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0\xFF\xFD\x01", 15));
  ASSERT_NO_FATAL_FAILURE(seePictureThenEscape(caller));
  caller.send("m");  // a menu key, typed during the credit: the BBS's
  const auto status = door.waitForExit();
  ASSERT_TRUE(status.has_value()) << "the door did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << door.errors();
  EXPECT_EQ(door.errors(), "");
  EXPECT_EQ(caller.received().find('\xFF'), std::string::npos) << "the door negotiated or marked";
  caller.readSome(100ms);
  EXPECT_FALSE(caller.closed()) << "the door closed the BBS's connection";
  EXPECT_EQ(fcntl(connection.board, F_GETFL), flags);
  int delayAfter = -1;
  getsockopt(connection.board, IPPROTO_TCP, TCP_NODELAY, &delayAfter, &length);
  EXPECT_EQ(delayAfter, delay);
  char typed[8] = {};
  ASSERT_EQ(readOnce(connection.board, kPromptly, typed, sizeof typed), 1u)
      << "the key typed after the end did not reach the BBS";
  EXPECT_EQ(typed[0], 'm');
  const std::string menu = "back at the menu";
  ASSERT_EQ(::write(connection.board, menu.data(), menu.size()), static_cast<ssize_t>(menu.size()));
  EXPECT_TRUE(caller.readUntil([&](const CallerEnd& end) { return end.received().ends_with(menu); }, kPromptly))
      << "the BBS cannot reach its caller after the door";
}

TEST_P(BoardDoor, ShowsThePictureInTheFilesFamilyAndEscapeEndsIt) {
  const std::string path = dropFile();
  const auto see = [this](CallerEnd& caller) { seePictureThenEscape(caller); };
  switch (GetParam().line) {
    case Line::kTelnet: runOnTelnetSocket(path, see); break;
    case Line::kSerial: {
      SerialLine line;
      CallerEnd caller(line.caller, false);
      BoardStart door(path, line.board);
      ASSERT_NO_FATAL_FAILURE(see(caller));
      caller.send("m");
      const auto status = door.waitForExit();
      ASSERT_TRUE(status.has_value()) << "the door did not end";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << door.errors();
      termios after{};
      ASSERT_EQ(tcgetattr(line.board, &after), 0);
      EXPECT_TRUE(sameMode(after, line.found)) << "the serial line's mode was not put back";
      char typed[8] = {};
      EXPECT_EQ(readOnce(line.board, kPromptly, typed, sizeof typed), 1u) << "the key after the end was taken";
      break;
    }
    case Line::kTerminal: {
      ProgramOptions options;
      options.environment = kBoardEnvironment;
      options.codePage437 = GetParam().graphics;
      options.command = {programPath(), "--drop-file", path};
      PtySession session(options);
      auto& screen = const_cast<VtermScreen&>(session.screen());
      screen.setBoldIsBright(true);
      const bool graphics = GetParam().graphics;
      ASSERT_TRUE(session.waitUntil(
          [&](const VtermScreen& shown) { return graphics ? showsWholePicture(shown) : textArrived(session.output()); },
          titleTime()))
          << "no picture";
      expectFamily(session.output(), screen, graphics);
      session.send("\x1b");
      ASSERT_TRUE(session.waitUntil(
          [&](const VtermScreen& shown) { return graphics ? showsCredit(shown) : creditAsText(session.output()); },
          kSlowTitle));
      const auto status = session.waitForExit(kSlowTitle);
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
      EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DropFiles, BoardDoor, testing::ValuesIn(kBoardCases),
                         [](const testing::TestParamInfo<BoardCase>& test) { return std::string(test.param.name); });

// 2400 baud is 240 bytes a second: on a socket that carries far more, by any moment
// no more has come than the line would have carried since the door started (the
// door may keep two twentieths of a second ahead), however the reads fall.
TEST(BoardLine, At2400BaudNoMoreThanTheLineCarries) {
  const ScratchFolder scratch;
  const std::string path = writeFile(scratch.file("DOOR32.SYS"), door32("2", kHandleText, "2400", "1"));
  Connection connection;
  CallerEnd caller(connection.caller, true);
  BoardStart door(path, connection.board);
  constexpr double kBytesPerSecond = 240;
  constexpr double kAhead = 2 * 12;  // two slices
  caller.readUntil([](const CallerEnd&) { return false; }, 8s);
  ASSERT_FALSE(caller.reads().empty()) << "nothing came";
  for (const auto& [when, total] : caller.reads()) {
    const double seconds = std::chrono::duration<double>(when - door.startedAt()).count();
    ASSERT_LE(static_cast<double>(total), kBytesPerSecond * seconds + kAhead)
        << total << " bytes by " << seconds << " s";
  }
  // Loosely, for a busy machine: the line was not left idle either.
  EXPECT_GT(caller.received().size(), 600u) << "in 8 s at 240 bytes a second";
  caller.send("\x1b");
  EXPECT_TRUE(caller.readUntil([](const CallerEnd& end) { return showsCredit(end.screen()); }, kSlowTitle));
  EXPECT_TRUE(door.waitForExit(kSlowTitle).has_value());
}

// A BBS that hands the socket over as standard error: it stays the caller's line,
// not put aside as a standard error that is the caller's would be.
TEST(BoardLine, ASocketHandedOverAsStandardErrorStaysTheCallersLine) {
  const ScratchFolder scratch;
  const std::string path = writeFile(scratch.file("DOOR32.SYS"), door32("2", "2", "38400", "1"));
  Connection connection;
  CallerEnd caller(connection.caller, true);
  BoardStart door(path, connection.board, STDERR_FILENO);
  ASSERT_TRUE(caller.readUntil([](const CallerEnd& end) { return showsWholePicture(end.screen()); }, kPromptly))
      << "no picture";
  caller.send("\x1b");
  EXPECT_TRUE(caller.readUntil([](const CallerEnd& end) { return showsCredit(end.screen()); }, kPromptly));
  const auto status = door.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// ---- drop files that cannot be used: a message, status 1, nothing drawn ----

struct HostileCase {
  const char* name;
  std::string fileName;
  std::string text;      // written at fileName, unless `make` makes it
  std::string handOver;  // the shell's redirection that puts something at descriptor 5
  std::string message;   // a part of what the program says
  std::function<void(const std::string& path)> make = nullptr;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

const HostileCase kHostileCases[] = {
    {"TooLong", "DOOR32.SYS", door32("2", kHandleText, "2400", "1") + std::string(20000, ' '), "",
     "is longer than 16384 bytes"},
    {"NegativeHandle", "DOOR32.SYS", door32("2", "-5", "2400", "1"), "", "line 2, the handle"},
    {"AbsurdHandle", "DOOR32.SYS", door32("2", "99999999999", "2400", "1"), "", "line 2, the handle"},
    {"HandleNotOpen", "DOOR32.SYS", door32("2", "77", "2400", "1"), "", "handle 77 is not open"},
    {"TelnetHandleAPipe", "DOOR32.SYS", door32("2", kHandleText, "2400", "1"), "true | ",
     "handle 5 is not a connected stream socket"},
    {"TelnetHandleAFile", "DOOR32.SYS", door32("2", kHandleText, "2400", "1"), "5<\"$1\"",
     "handle 5 is not a connected stream socket"},
    {"SerialHandleAPipe", "DOOR32.SYS", door32("1", kHandleText, "2400", "1"), "true | ", "handle 5 is not a terminal"},
    {"SerialHandleAFile", "DOOR32.SYS", door32("1", kHandleText, "2400", "1"), "5<\"$1\"",
     "handle 5 is not a terminal"},
    {"AFolderAsThePath", "DOOR.SYS", "", "", "is a folder", [](const std::string& path) { mkdir(path.c_str(), 0755); }},
    {"AFifoAsThePath", "DORINFO1.DEF", "", "", "is not a regular file",
     [](const std::string& path) { mkfifo(path.c_str(), 0600); }},
    {"BinaryBytes", "DOOR.SYS", doorSys("COM1:", "2400", "GR").replace(40, 3, std::string("\0\x1b\xFF", 3)), "",
     "holds bytes that are not text"},
    {"NoSuchFile", "DOOR.SYS", "", "", "cannot be opened: No such file or directory", [](const std::string&) {}},
    {"NotADropFileName", "CHAIN.TXT", "1\r\n", "", "is not named DOOR32.SYS, DOOR.SYS or DORINFO1.DEF"},
    {"EmulationOutOfRange", "DOOR32.SYS", door32("2", kHandleText, "2400", "9"), "", "line 10, the emulation"},
    {"CutShort", "DORINFO1.DEF", dosLines({"BBS", "Sys", "Op", "COM1"}), "", "has 4 lines"},
};

class UnusableDropFile : public testing::TestWithParam<HostileCase> {};

// Started as a door is, from a shell on the BBS's terminal: the program says what
// is wrong and ends with status 1, and the terminal gets the message alone, its mode
// untouched.
TEST_P(UnusableDropFile, EndsWithAMessageAndTouchesNothing) {
  const HostileCase& c = GetParam();
  const ScratchFolder scratch;
  const std::string path = scratch.file(c.fileName);
  if (c.make)
    c.make(path);
  else
    writeFile(path, c.text);
  const bool piped = c.handOver.ends_with("| ");
  const std::string redirection = piped ? "" : c.handOver;
  ProgramOptions options;
  options.environment = kBoardEnvironment;
  options.command = {
      "/bin/sh", "-c",
      (piped ? c.handOver : "") + "exec \"$0\" --drop-file \"$1\" " + (piped ? "5<&0 </dev/tty" : redirection),
      programPath(), path};
  PtySession session(options);
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  const std::string& output = session.output();
  EXPECT_TRUE(output.starts_with("nightcisterns-ad: ")) << output;
  EXPECT_NE(output.find(c.message), std::string::npos) << output;
  EXPECT_TRUE(output.ends_with("\r\n") && output.find("\r\n") == output.size() - 2) << "more than a line: " << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "something was drawn";
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

INSTANTIATE_TEST_SUITE_P(DropFiles, UnusableDropFile, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& test) { return std::string(test.param.name); });

TEST(UnusableDropFile, ADropFileOptionWithoutAPathIsAMistake) {
  ProgramOptions options;
  options.command = {programPath(), "--drop-file"};
  PtySession session(options);
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_EQ(session.output(), "nightcisterns-ad: --drop-file needs the drop file's path\r\n");
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

}  // namespace
