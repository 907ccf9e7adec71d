// Where BBS callers sit: a text-only terminal, a PC-ANSI terminal, one write per
// wait seen from outside, and the program served as a door on a TCP connection.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "console/text_screen.h"
#include "tests/harness/child_processes.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/scratch_folder.h"
#include "tests/harness/telnet_caller.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

TEST(TextOnlyTerminal, GetsThePicturesTextAndNoEscapeSequence) {
  ProgramOptions options;
  options.environment = {"TERM=dumb", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  PtySession session(options);
  const std::string title = withoutCarriageReturns(inCharset(titleText() + ornamentLines(), Charset::kUtf8));
  ASSERT_TRUE(session.waitUntil([&](const VtermScreen&) {
    return withoutCarriageReturns(session.output()).size() > title.size() + 2 * (kMarqueeWidth + 1);
  })) << "no frames";
  session.send("\x1b");  // the keys still come from the terminal
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const std::string output = withoutCarriageReturns(session.output());
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "an escape sequence went to a dumb terminal";
  EXPECT_EQ(output.substr(0, title.size()), title);
  const std::string credit = std::string(CreditLine) + "\n";
  EXPECT_EQ(output.substr(output.size() - 3 * credit.size()), credit + credit + credit);
  EXPECT_TRUE(sameMode(session.terminalMode(), session.initialMode()));
}

TEST(PcAnsiTerminal, GetsCodePage437AndItsEightColoursInAUtf8Locale) {
  ProgramOptions options;
  options.environment = {"TERM=ansi", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  options.codePage437 = true;
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }));
  auto& screen = const_cast<VtermScreen&>(session.screen());
  screen.setBoldIsBright(true);
  EXPECT_TRUE(showsLogoColours(screen));
  EXPECT_EQ(screen.cell(kMarqueeRow, kMarqueeColumn + kMarqueeWidth - 1).foreground, kMarqueeColor);
  session.send("\x1b");
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(showsCredit(screen));
  EXPECT_EQ(screen.cell(1, 1).foreground, 15);
  const std::string& output = session.output();
  EXPECT_NE(output.find('\xFD'), std::string::npos) << "the superscript two as its code page byte";
  EXPECT_EQ(output.find("\xC2\xB2"), std::string::npos) << "UTF-8 to a code page 437 terminal";
  EXPECT_FALSE(std::regex_search(output, std::regex("\x1b\\[[0-9;]*9[0-7][;m]"))) << "SGR 90-97";
  EXPECT_EQ(output.find("\x1b[?25"), std::string::npos) << "ansi describes no cursor hiding";
}

// The program under strace, counting its writes to the terminal between waits.
TEST(OneWritePerWait, SeenFromOutsideTheProgram) {
  const ScratchFolder scratch;
  const std::string trace = scratch.file("trace");
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (std::system("/usr/bin/strace -qq -o /dev/null /bin/true > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace may not trace here";
  ProgramOptions options;
  options.command = {
      "/usr/bin/strace", "-qq", "-e", "trace=write,ppoll,clock_nanosleep,nanosleep", "-s", "0", "-o", trace,
      programPath()};
  PtySession session(options);
  ASSERT_TRUE(session.waitUntil(marqueeMoving));
  session.drain(500ms);
  session.send("\x1b");
  const auto status = session.waitForExit();
  ASSERT_TRUE(status.has_value());
  std::ifstream file(trace);
  std::string line;
  std::vector<int> writesPerWait{0};
  std::vector<long> firstWrites;
  const std::regex write(R"(^write\(1, .*\)\s+=\s+(\d+))");
  const std::regex wait(R"(^(ppoll\(.*tv_nsec=[1-9]|ppoll\(.*tv_sec=[1-9]|clock_nanosleep|nanosleep))");
  while (std::getline(file, line)) {
    std::smatch match;
    if (std::regex_search(line, match, write)) {
      ++writesPerWait.back();
      if (firstWrites.empty()) firstWrites.push_back(std::stol(match[1]));
    } else if (std::regex_search(line, wait)) {
      writesPerWait.push_back(0);
    }
  }
  if (writesPerWait.size() < 3) GTEST_SKIP() << "strace could not trace here";
  for (std::size_t index = 0; index < writesPerWait.size(); ++index)
    EXPECT_LE(writesPerWait[index], 1) << "writes before wait " << index;
  EXPECT_EQ(writesPerWait.front(), 1) << "the title went out in several writes";
  ASSERT_FALSE(firstWrites.empty());
  EXPECT_GT(firstWrites.front(), 1000) << "the first write is not the whole title";
}

// ---- a door on the network ----

// The TCP port a process listens on, once it does: found through /proc, so that the
// kernel chooses the port when the listener binds and no other program can take it
// in between.
int listeningPort(pid_t pid, std::chrono::milliseconds limit = 3s) {
  const auto deadline = SteadyClock::now() + limit;
  while (SteadyClock::now() < deadline) {
    std::vector<std::string> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
      char target[64] = {};
      const ssize_t length = readlink((folder + std::to_string(fd)).c_str(), target, sizeof target - 1);
      const std::string link(target, length > 0 ? static_cast<std::size_t>(length) : 0);
      if (link.starts_with("socket:[")) inodes.push_back(link.substr(8, link.size() - 9));
    }
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
        return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// A caller of the test's own on a TCP connection, reading what comes into libvterm.
class Caller {
 public:
  ~Caller() {
    if (client_ >= 0) close(client_);
  }
  bool connect(int port) {
    client_ = connectToLoopback(port);
    return client_ >= 0;
  }
  // Reads what comes until `done` holds, the connection closes or the time is up.
  bool readUntil(const std::function<bool(const VtermScreen&)>& done, std::chrono::milliseconds limit = 5s) {
    return readReceivedUntil([&](const std::string&) { return done(screen_); }, limit);
  }
  bool readReceivedUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = SteadyClock::now() + limit;
    while (!done(received_)) {
      sendDueAnswers();
      if (closed_ || SteadyClock::now() >= deadline) return false;
      pollfd ready{client_, POLLIN, 0};
      if (poll(&ready, 1, 10) <= 0) continue;
      char buffer[4096];
      const ssize_t length = ::read(client_, buffer, sizeof buffer);
      if (length <= 0) {
        closed_ = true;
        continue;
      }
      received_.append(buffer, static_cast<std::size_t>(length));
      arrivals_.push_back({received_.size(), SteadyClock::now()});
      const std::string_view bytes(buffer, static_cast<std::size_t>(length));
      screen_.feed(speaksTelnet_ ? withoutTelnet(bytes) : std::string(bytes));
    }
    return true;
  }
  // When the byte at `offset` of what was received came.
  SteadyClock::time_point arrivalOf(std::size_t offset) const {
    for (const auto& [end, when] : arrivals_)
      if (offset < end) return when;
    return {};
  }
  // Reads at the pace of a slow line until `done` holds or the time is up, noting
  // the most bytes that ever waited for the caller to take them.
  bool readSlowly(const std::function<bool(const VtermScreen&)>& done, double bytesPerSecond,
                  std::chrono::milliseconds limit, int& mostWaiting) {
    const auto start = SteadyClock::now();
    double taken = 0;
    while (!done(screen_)) {
      const auto now = SteadyClock::now();
      if (closed_ || now - start >= limit) return false;
      int waiting = 0;
      if (ioctl(client_, FIONREAD, &waiting) == 0) mostWaiting = std::max(mostWaiting, waiting);
      const double allowed = bytesPerSecond * std::chrono::duration<double>(now - start).count() - taken;
      if (allowed >= 1 && waiting > 0) {
        char buffer[256];
        const auto want = static_cast<std::size_t>(std::min<double>(allowed, sizeof buffer));
        const ssize_t length = ::read(client_, buffer, std::min(want, static_cast<std::size_t>(waiting)));
        if (length <= 0) {
          closed_ = true;
          continue;
        }
        taken += static_cast<double>(length);
        received_.append(buffer, static_cast<std::size_t>(length));
        const std::string_view bytes(buffer, static_cast<std::size_t>(length));
        screen_.feed(speaksTelnet_ ? withoutTelnet(bytes) : std::string(bytes));
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // Answers to timing marks go back this much later, as over a line with that delay.
  void delayAnswers(std::chrono::milliseconds delay) { answerDelay_ = delay; }
  // From now on the screen gets what a telnet client shows: the commands taken out.
  void speakTelnet() { speaksTelnet_ = true; }
  // A client that leaves timing marks unanswered, as RFC 854 lets one that does not
  // know the option.
  void ignoreMarks() { ignoresMarks_ = true; }
  bool waitForClose(std::chrono::milliseconds limit) {
    readUntil([this](const VtermScreen&) { return closed_; }, limit);
    return closed_;
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void hangUp() {
    close(client_);
    client_ = -1;
  }
  void readAsCodePage437() {
    screen_.setCodePage437(true);
    screen_.setBoldIsBright(true);
  }
  const VtermScreen& screen() const { return screen_; }
  const std::string& received() const { return received_; }

 private:
  // The door's bytes without its telnet commands; the answers go out after the delay.
  std::string withoutTelnet(std::string_view bytes) {
    std::string shown;
    std::string answers;
    telnet_.feed(bytes, shown, answers);
    if (ignoresMarks_) answers.clear();  // the parser answers nothing but marks
    if (!answers.empty()) answers_.push_back({SteadyClock::now() + answerDelay_, answers});
    sendDueAnswers();
    return shown;
  }

  void sendDueAnswers() {
    while (!answers_.empty() && answers_.front().first <= SteadyClock::now() && !closed_) {
      send(answers_.front().second);
      answers_.pop_front();
    }
  }

  std::chrono::milliseconds answerDelay_{0};
  std::deque<std::pair<SteadyClock::time_point, std::string>> answers_;
  TelnetCallerParser telnet_;
  bool speaksTelnet_ = false;
  bool ignoresMarks_ = false;
  int client_ = -1;
  bool closed_ = false;
  VtermScreen screen_{25, 80};
  std::string received_;
  std::vector<std::pair<std::size_t, SteadyClock::time_point>> arrivals_;  // the end of each read, and when
};

// In a child the test forked: the command, with nothing of the runner's above `lastKept`.
[[noreturn]] void execWith(const std::vector<std::string>& words, const std::vector<std::string>& environment,
                           int lastKept = STDERR_FILENO) {
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  closeDescriptorsAbove(lastKept);
  execve(words[0].c_str(), argv.data(), envp.data());
  _exit(127);
}

// socat serving the program as the README's lines serve it, on 127.0.0.1 and a port
// the kernel chooses: on a pseudo-terminal of its own with TERM=ansi-bbs, as BBS
// software serves a door, with the connection itself as the program's terminal, or,
// without `nofork`, with a socket pair of socat's between the two, in a session of
// the program's own.
enum class DoorForm { kPty, kSocket, kSocketPair };

std::string socatExec(DoorForm form) {
  if (form == DoorForm::kPty)
    return "EXEC:'env TERM=ansi-bbs LANG=C.UTF-8 " + programPath() + "',pty,setsid,ctty,stderr";
  if (form == DoorForm::kSocketPair) return "EXEC:'env LANG=C.UTF-8 " + programPath() + "',setsid";
  return "EXEC:'env LANG=C.UTF-8 " + programPath() + "',nofork";
}

class Door : public Caller {
 public:
  explicit Door(DoorForm form = DoorForm::kPty) {
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      becomeTestChild(test);  // socat and every connection's process in a session of their own
      execWith({"/usr/bin/socat", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork", socatExec(form)}, {});
    }
    group_.own(pid_);
    if (form != DoorForm::kPty) speakTelnet();
  }
  bool connect() { return Caller::connect(listeningPort(pid_)); }
  // The program: socat's child.
  pid_t program() const {
    if (pid_ <= 0) return -1;
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  OwnedGroup group_;
};

// Escape ends a caller's visit: the credit comes, then the door hangs up.
void expectEscapeEndsTheCall(Caller& caller, std::chrono::milliseconds limit = kPromptly) {
  caller.send("\x1b");
  ASSERT_TRUE(caller.readUntil(showsCredit, limit)) << "Escape did not bring the credit";
  EXPECT_TRUE(caller.waitForClose(limit)) << "the connection stayed open after the end";
}

// The program served on a socket as inetd serves it: the test listens on a loopback
// port the kernel chooses, and the first connection becomes the program's standard
// input and output. Its standard error is kept for the test.
class SocketDoor {
 public:
  explicit SocketDoor(std::vector<std::string> environment = {"LANG=C.UTF-8"}) {
    const int listener = listenOnLoopback(4, port_);
    if (listener < 0) throw std::runtime_error("cannot listen on loopback");
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      becomeTestChild(test);
      const int connection = accept(listener, nullptr, nullptr);
      if (connection < 0) _exit(126);
      dup2(connection, STDIN_FILENO);
      dup2(connection, STDOUT_FILENO);
      dup2(errors[1], STDERR_FILENO);
      signal(SIGPIPE, SIG_DFL);
      execWith({programPath()}, environment);
    }
    group_.own(pid_);
    close(listener);
    close(errors[1]);
    errors_ = errors[0];
  }
  ~SocketDoor() { close(errors_); }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::optional<int> waitForExit(std::chrono::milliseconds limit = 3s) {
    if (!status_) status_ = waitForLeader(pid_, group_, limit);
    return status_;
  }
  // What the program wrote to its standard error; call after it ended.
  std::string errors() const {
    std::string text;
    char buffer[512];
    pollfd ready{errors_, POLLIN, 0};
    while (poll(&ready, 1, 0) > 0) {
      const ssize_t length = ::read(errors_, buffer, sizeof buffer);
      if (length <= 0) break;
      text.append(buffer, static_cast<std::size_t>(length));
    }
    return text;
  }

 private:
  int port_ = -1;
  pid_t pid_ = -1;
  int errors_ = -1;
  std::optional<int> status_;
  OwnedGroup group_;
};

const std::string kOpening("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x18\xFF\xFD\x1F", 18);
const std::string kSendType = "\xFF\xFA\x18\x01\xFF\xF0";
const std::string kTimingMark = "\xFF\xFD\x06";
// What a client in character mode answers: it lets the program echo and suppress
// go-ahead, takes binary both ways, and will tell its type and window.
const std::string kAgreement =
    std::string("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x18\xFF\xFB\x1F", 18) +
    std::string("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 9);
std::string typeIs(const std::string& type) { return std::string("\xFF\xFA\x18\x00", 4) + type + "\xFF\xF0"; }

bool socatInstalled() { return access("/usr/bin/socat", X_OK) == 0; }

class SocatDoor : public ::testing::TestWithParam<DoorForm> {
 protected:
  void SetUp() override {
    if (!socatInstalled()) GTEST_SKIP() << "socat is not installed";
  }
};

TEST_P(SocatDoor, ServedOnTcpItShowsThePictureAndEscapeEndsIt) {
  Door door(GetParam());
  door.readAsCodePage437();
  ASSERT_TRUE(door.connect()) << "socat did not listen";
  if (GetParam() != DoorForm::kPty) door.send(kAgreement + typeIs("ansi-bbs"));
  ASSERT_TRUE(door.readUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }))
      << "no picture over the connection";
  if (GetParam() != DoorForm::kPty) {
    EXPECT_TRUE(door.received().starts_with(kOpening)) << "telnet is not spoken";
  }
  EXPECT_TRUE(showsLogoColours(door.screen()));
  EXPECT_EQ(door.received().find("\xC2\xB2"), std::string::npos) << "UTF-8 to a code page 437 client";
  ASSERT_NO_FATAL_FAILURE(expectEscapeEndsTheCall(door));
  EXPECT_EQ(door.screen().cell(1, 1).foreground, 15);
}

TEST_P(SocatDoor, AClientThatHangsUpEndsTheProgramWithinASecond) {
  Door door(GetParam());
  ASSERT_TRUE(door.connect());
  ASSERT_TRUE(door.readUntil(marqueeMoving));
  const pid_t program = door.program();
  ASSERT_GT(program, 0);
  door.hangUp();
  const auto deadline = SteadyClock::now() + kPromptly;
  while (runs(program) && SteadyClock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(runs(program)) << "the program still runs " << kPromptly.count() << " s after the hang-up";
  Caller next;  // socat serves on
  EXPECT_TRUE(next.connect(listeningPort(door.pid()))) << "the door stopped serving";
}

INSTANTIATE_TEST_SUITE_P(Forms, SocatDoor, ::testing::Values(DoorForm::kPty, DoorForm::kSocket, DoorForm::kSocketPair),
                         [](const auto& test) {
                           return std::string(test.param == DoorForm::kPty      ? "Pty"
                                              : test.param == DoorForm::kSocket ? "Socket"
                                                                                : "SocketPair");
                         });

// ---- a caller on a socket: the program speaks telnet ----

bool showsWholePicture(const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }
bool sentAsUtf8(const std::string& received) { return received.find("\xC2\xB2") != std::string::npos; }
bool sentAsCodePage437(const std::string& received) {
  return received.find('\xFD') != std::string::npos && !sentAsUtf8(received);
}

TEST(SocketCaller, NegotiatesThenDrawsForTheTypeItTold) {
  SocketDoor door;
  Caller caller;
  caller.speakTelnet();
  caller.delayAnswers(40ms);  // the marks come back as over a line across the country
  ASSERT_TRUE(caller.connect(door.port()));
  ASSERT_TRUE(caller.readReceivedUntil([](const std::string& got) { return got.size() >= kOpening.size(); }));
  EXPECT_EQ(caller.received(), kOpening) << "the program's opening";
  caller.send(kAgreement);
  const std::string asked = kSendType + kTimingMark;
  ASSERT_TRUE(
      caller.readReceivedUntil([&](const std::string& got) { return got.size() >= kOpening.size() + asked.size(); }));
  EXPECT_EQ(caller.received().substr(kOpening.size()), asked)
      << "agreement needs no answer; the type is asked, and a first mark times the line";
  caller.send(typeIs("XTERM-256COLOR"));
  ASSERT_TRUE(caller.readUntil(showsWholePicture)) << "no picture";
  EXPECT_TRUE(sentAsUtf8(caller.received())) << "an xterm caller in a UTF-8 locale";
  EXPECT_TRUE(showsLogoColours(caller.screen()));
  const std::size_t beforeEscape = caller.received().size();
  ASSERT_NO_FATAL_FAILURE(expectEscapeEndsTheCall(caller));
  // Each shade of the fade reaches the caller as it is drawn, a tenth of a second
  // apart: not together at the end (loosely, for a loaded machine).
  std::vector<SteadyClock::time_point> shades;
  for (std::size_t at = caller.received().find(CreditLine, beforeEscape); at != std::string::npos;
       at = caller.received().find(CreditLine, at + 1))
    shades.push_back(caller.arrivalOf(at));
  ASSERT_EQ(shades.size(), 3u) << "the credit fades in three shades";
  for (std::size_t shade = 1; shade < shades.size(); ++shade) {
    const auto gap = shades[shade] - shades[shade - 1];
    EXPECT_GT(gap, 40ms) << "shade " << shade;
    EXPECT_LT(gap, 1s) << "shade " << shade << " came "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()
                       << " ms after the one before";
  }
  const auto status = door.waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(door.errors(), "");
}

struct TypeCase {
  const char* name;
  std::string answer;  // what the caller sends after agreeing
  bool utf8;
};

void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.name; }

class SocketCallerTypes : public ::testing::TestWithParam<TypeCase> {};

// The type names the description; one that names nothing installed, or none, gets
// ansi, and nothing the caller sends is a path.
TEST_P(SocketCallerTypes, ChooseTheFamily) {
  SocketDoor door;
  Caller caller;
  caller.speakTelnet();
  ASSERT_TRUE(caller.connect(door.port()));
  caller.send(kAgreement + GetParam().answer);
  if (!GetParam().utf8) caller.readAsCodePage437();
  ASSERT_TRUE(caller.readUntil(showsWholePicture)) << "no picture";
  EXPECT_EQ(sentAsUtf8(caller.received()), GetParam().utf8);
  EXPECT_EQ(sentAsCodePage437(caller.received()), !GetParam().utf8);
  caller.send("\x1b");
  EXPECT_TRUE(caller.readUntil(showsCredit, kPromptly));
}

INSTANTIATE_TEST_SUITE_P(Types, SocketCallerTypes,
                         ::testing::Values(TypeCase{"Xterm", typeIs("xterm-256color"), true},
                                           TypeCase{"Ansi", typeIs("ANSI"), false},
                                           TypeCase{"Unknown", typeIs("no-such-terminal-here"), false},
                                           TypeCase{"Path", typeIs("../../../usr/share/terminfo/x/xterm"), false},
                                           TypeCase{"Huge", typeIs(std::string(10000, 'x')), false},
                                           TypeCase{"ControlBytes", typeIs("xterm\n\x01"), false},
                                           TypeCase{"Refused", "\xFF\xFC\x18", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A raw client that speaks no telnet: half a second for an answer, then the picture.
TEST(SocketCaller, ARawClientGetsThePictureAndEscapeWorks) {
  SocketDoor door;
  Caller caller;
  caller.readAsCodePage437();
  const auto connected = SteadyClock::now();
  ASSERT_TRUE(caller.connect(door.port()));
  ASSERT_TRUE(caller.readReceivedUntil([](const std::string& got) { return got.size() > kOpening.size(); }));
  const auto waited = SteadyClock::now() - connected;
  EXPECT_GE(waited, 400ms) << "the title did not wait for an answer";
  EXPECT_LT(waited, kPromptly) << "the title waited too long";
  ASSERT_TRUE(caller.readUntil(showsWholePicture));
  EXPECT_TRUE(showsLogoColours(caller.screen()));
  EXPECT_TRUE(sentAsCodePage437(caller.received()));
  expectEscapeEndsTheCall(caller);
}

// A caller's screen is the caller's own: continues sent to the program (a sysop's
// kill -CONT, a signal to a group it shares) change nothing there, so they repaint
// nothing: what the caller gets stays a marquee's frames. Only a stop, which gives
// the terminal back, is followed by a whole picture.
TEST(SocketCaller, ContinuesFromOutsideRepaintNothing) {
  SocketDoor door;
  Caller caller;
  caller.speakTelnet();
  ASSERT_TRUE(caller.connect(door.port()));
  caller.send(kAgreement + typeIs("XTERM-256COLOR"));
  ASSERT_TRUE(caller.readUntil(showsWholePicture)) << "no picture";
  caller.readUntil([](const VtermScreen&) { return false; }, 300ms);
  const std::size_t before = caller.received().size();
  const auto started = SteadyClock::now();
  constexpr int kContinues = 20;
  for (int sent = 0; sent < kContinues; ++sent) {
    kill(door.pid(), SIGCONT);
    caller.readUntil([](const VtermScreen&) { return false; }, 50ms);
  }
  const std::size_t during = caller.received().size() - before;
  // The marquee sends well under a kilobyte a second, however slowly the machine let
  // the loop go; a whole title is over a kilobyte, and twenty of them are tens.
  const auto seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  EXPECT_LT(static_cast<double>(during), 1000.0 + 1000.0 * seconds)
      << "bytes sent in " << seconds << " s while " << kContinues << " continues came";
  // A stop gives the caller's terminal back (the cursor shown, the colours reset):
  // what comes after it draws the picture again whole.
  const std::size_t beforeStop = caller.received().size();
  kill(door.pid(), SIGTSTP);
  kill(door.pid(), SIGCONT);
  EXPECT_TRUE(caller.readReceivedUntil([&](const std::string& got) { return got.size() > beforeStop + 1500; }))
      << "no repaint after a stop";
  expectEscapeEndsTheCall(caller);
}

// An Escape that comes while the program waits for the answers is a key like any.
TEST(SocketCaller, AnEscapeBeforeTheTitleEndsIt) {
  SocketDoor door;
  Caller caller;
  caller.readAsCodePage437();
  ASSERT_TRUE(caller.connect(door.port()));
  expectEscapeEndsTheCall(caller);
}

TEST(SocketCaller, HangingUpEndsTheProgramAtOnceAndQuietly) {
  SocketDoor door;
  Caller caller;
  caller.speakTelnet();
  ASSERT_TRUE(caller.connect(door.port()));
  caller.send(kAgreement + typeIs("ansi"));
  ASSERT_TRUE(caller.readUntil(marqueeMoving));
  caller.hangUp();
  const auto status = door.waitForExit(kPromptly);
  ASSERT_TRUE(status.has_value()) << "still running " << kPromptly.count() << " s after the hang-up";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(door.errors(), "") << "a hang-up is no failure to report";
}

long residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// Garbage, windows of no size and of every size, a megabyte of subnegotiation and
// options offered and withdrawn a thousand times: the marquee goes on, memory does
// not grow with it, and Escape still ends it.
TEST(SocketCaller, BadInputNeitherStopsNorGrowsIt) {
  SocketDoor door;
  Caller caller;
  caller.speakTelnet();
  ASSERT_TRUE(caller.connect(door.port()));
  caller.send(kAgreement + typeIs("ansi"));
  caller.readAsCodePage437();
  ASSERT_TRUE(caller.readUntil(showsWholePicture));
  const long before = residentKib(door.pid());
  std::string garbage;
  for (int at = 0; at < 100000; ++at)
    garbage += static_cast<char>((at * 7919 + 13) % 256 == 27 ? 'x' : (at * 7919 + 13) % 256);
  garbage += "\xFF\xF0";  // ends a subnegotiation the garbage may have begun
  caller.send(garbage);
  caller.send(std::string("\xFF\xFA\x1F\x00\x00\x00\x00\xFF\xF0", 9));
  caller.send(std::string("\xFF\xFA\x1F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF0", 13));
  std::string flapping;
  for (int round = 0; round < 1000; ++round) flapping += "\xFF\xFB\x1F\xFF\xFC\x1F\xFF\xFD\x05\xFF\xFE\x05";
  caller.send(flapping);
  caller.send(std::string("\xFF\xFA\x18\x00", 4));
  for (int chunk = 0; chunk < 16; ++chunk) caller.send(std::string(1 << 16, 'y'));
  caller.send("\xFF\xF0");
  // Once the program got through all of it, a small window clips the picture, and
  // the full window brings it back whole, the marquee moving.
  caller.send("\xFF\xFB\x1F");  // the flapping ended with the window withdrawn
  caller.send(std::string("\xFF\xFA\x1F\x00\x28\x00\x0A\xFF\xF0", 9));
  ASSERT_TRUE(caller.readUntil([](const VtermScreen& screen) { return !showsLogo(screen); }, 20s))
      << "the window change after the flood was not heard";
  caller.send(std::string("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 9));
  ASSERT_TRUE(caller.readUntil(showsWholePicture, 5s));
  const long after = residentKib(door.pid());
  EXPECT_LT(after - before, 2048) << "resident memory grew from " << before << " to " << after << " KiB";
  // The flood filled the type-ahead, and a key typed while 15 wait is lost, as on the
  // PC: Escape comes once the marquee has taken them, one a frame.
  caller.readUntil([](const VtermScreen&) { return false; }, 2s);
  caller.send("\x1b");
  EXPECT_TRUE(caller.readUntil(showsCredit, kPromptly)) << "Escape after the flood";
}

// A caller on a 2400-baud line, 240 bytes a second: the program keeps no more than a
// frame or two ahead of it, and Escape shows the credit within about a second,
// whenever it is pressed.
class SlowLine : public ::testing::TestWithParam<int> {};

TEST_P(SlowLine, EscapeShowsTheCreditSoonAndLittleWaits) {
  constexpr double kBytesPerSecond = 240;
  SocketDoor door;
  Caller caller;
  caller.speakTelnet();
  caller.readAsCodePage437();
  ASSERT_TRUE(caller.connect(door.port()));
  caller.send(kAgreement + typeIs("ansi"));
  int titleWaiting = 0;
  ASSERT_TRUE(caller.readSlowly(showsWholePicture, kBytesPerSecond, 15s, titleWaiting)) << "no picture";
  int mostWaiting = 0;
  caller.readSlowly([](const VtermScreen&) { return false; }, kBytesPerSecond, std::chrono::milliseconds(GetParam()),
                    mostWaiting);
  EXPECT_TRUE(marqueeMoving(caller.screen()));
  caller.send("\x1b");
  const auto pressed = SteadyClock::now();
  // The clear before the credit is one whole-screen write, as the title is: on a
  // terminal without bce it holds every black cell, and may wait for the line.
  int creditWaiting = 0;
  ASSERT_TRUE(caller.readSlowly(showsCredit, kBytesPerSecond, 10s, creditWaiting)) << "no credit";
  const auto latency = SteadyClock::now() - pressed;
  RecordProperty("escape_to_credit_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
  RecordProperty("most_bytes_waiting", mostWaiting);
  RecordProperty("credit_bytes_waiting", creditWaiting);
  EXPECT_LT(latency, 3s) << "the credit came " << std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()
                         << " ms after Escape";
  EXPECT_LE(mostWaiting, 300) << "bytes waited for the line while the marquee ran";
}

// The marquee's frames a caller saw for a while: how many, how many skipped some
// steps, and the longest time without one.
struct MarqueeFrames {
  int frames = 0;
  int jumps = 0;
  SteadyClock::duration longestGap{};
};

MarqueeFrames watchMarquee(Caller& caller, std::chrono::milliseconds length) {
  MarqueeFrames seen;
  std::u32string window = marqueeWindow(caller.screen());
  auto last = SteadyClock::now();
  caller.readUntil(
      [&](const VtermScreen& screen) {
        const std::u32string now = marqueeWindow(screen);
        const auto at = SteadyClock::now();
        seen.longestGap = std::max(seen.longestGap, at - last);
        if (now != window) {
          ++seen.frames;
          if (window.compare(1, kMarqueeWidth - 1, now, 0, kMarqueeWidth - 1) != 0) ++seen.jumps;
          window = now;
          last = at;
        }
        return false;
      },
      length);
  return seen;
}

// A fast line to a caller far away (a satellite's half second there and back): answers
// on their way are not a line that lags, and every frame goes out.
TEST(FarCaller, GetsEveryFrame) {
  SocketDoor door;
  Caller caller;
  caller.speakTelnet();
  caller.delayAnswers(500ms);
  caller.readAsCodePage437();
  ASSERT_TRUE(caller.connect(door.port()));
  caller.send(kAgreement + typeIs("ansi"));
  ASSERT_TRUE(caller.readUntil(showsWholePicture));
  caller.readUntil([](const VtermScreen&) { return false; }, 1500ms);  // the quickest answer is known by now
  const MarqueeFrames seen = watchMarquee(caller, 2s);
  EXPECT_GE(seen.frames, 16) << "frames in two seconds";
  EXPECT_LE(seen.jumps, 1) << "frames skipped";
  caller.send("\x1b");
  EXPECT_TRUE(caller.readUntil(showsCredit, kPromptly));
}

// ---- callers on a real internet line, through a relay of the test's own ----

// The shape of a line: each direction delayed by half the round trip, the caller's
// direction also by up to `jitter` either way, and the door's direction paced at
// `bytesPerSecond` when it is set. Bytes keep their order, as on TCP.
struct LineShape {
  std::chrono::milliseconds roundTrip{0};
  std::chrono::milliseconds jitter{0};
  double bytesPerSecond = 0;
};

// A relay between the test's caller and the door, on a loopback port the kernel
// chooses: a thread that carries each direction as the line's shape says.
class Relay {
 public:
  Relay(int doorPort, LineShape shape) : doorPort_(doorPort), shape_(shape) {
    listener_ = listenOnLoopback(1, port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen on loopback");
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    for (const int fd : {listener_, caller_, door_})
      if (fd >= 0) close(fd);
  }
  int port() const { return port_; }

 private:
  struct Chunk {
    SteadyClock::time_point due;
    std::string bytes;
  };
  struct Direction {
    int from = -1;
    int to = -1;
    std::chrono::milliseconds jitter{0};
    double bytesPerSecond = 0;
    std::deque<Chunk> queue;
    bool ended = false;     // the sender closed its side
    bool shutDown = false;  // and that went on to the receiver
    SteadyClock::time_point paceStart{};
    double paced = 0;
  };

  void run() {
    pollfd ready{listener_, POLLIN, 0};
    while (!stop_ && poll(&ready, 1, 10) <= 0) {
    }
    if (stop_) return;
    caller_ = accept(listener_, nullptr, nullptr);
    door_ = connectToLoopback(doorPort_);
    if (caller_ < 0 || door_ < 0) return;
    Direction up;
    up.from = caller_;
    up.to = door_;
    up.jitter = shape_.jitter;
    Direction down;
    down.from = door_;
    down.to = caller_;
    down.bytesPerSecond = shape_.bytesPerSecond;
    std::minstd_rand random(2323);
    while (!stop_ && !(up.shutDown && down.shutDown)) {
      pollfd watched[2] = {{up.from, static_cast<short>(up.ended ? 0 : POLLIN), 0},
                           {down.from, static_cast<short>(down.ended ? 0 : POLLIN), 0}};
      poll(watched, 2, 1);
      for (Direction* direction : {&up, &down}) {
        const pollfd& watch = direction == &up ? watched[0] : watched[1];
        if (watch.revents & (POLLIN | POLLHUP | POLLERR)) take(*direction, random);
        deliver(*direction);
      }
    }
  }

  void take(Direction& direction, std::minstd_rand& random) {
    char buffer[4096];
    const ssize_t length = ::read(direction.from, buffer, sizeof buffer);
    if (length <= 0) {
      direction.ended = true;
      return;
    }
    const auto spread = direction.jitter.count();
    const auto jitter = std::chrono::milliseconds(
        spread > 0 ? static_cast<long>(random() % static_cast<unsigned long>(2 * spread + 1)) - spread : 0);
    auto due = SteadyClock::now() + shape_.roundTrip / 2 + jitter;
    if (!direction.queue.empty()) due = std::max(due, direction.queue.back().due);
    direction.queue.push_back({due, std::string(buffer, static_cast<std::size_t>(length))});
  }

  void deliver(Direction& direction) {
    const auto now = SteadyClock::now();
    while (!direction.queue.empty() && direction.queue.front().due <= now) {
      Chunk& chunk = direction.queue.front();
      std::size_t allowed = chunk.bytes.size();
      if (direction.bytesPerSecond > 0) {
        if (direction.paced == 0) direction.paceStart = now;
        const double credit =
            direction.bytesPerSecond * std::chrono::duration<double>(now - direction.paceStart).count() + 1 -
            direction.paced;
        allowed = std::min(allowed, static_cast<std::size_t>(std::max(credit, 0.0)));
        if (allowed == 0) return;
      }
      const ssize_t sent = ::send(direction.to, chunk.bytes.data(), allowed, MSG_NOSIGNAL);
      if (sent <= 0) {
        direction.queue.clear();
        break;
      }
      direction.paced += static_cast<double>(sent);
      chunk.bytes.erase(0, static_cast<std::size_t>(sent));
      if (chunk.bytes.empty()) direction.queue.pop_front();
    }
    if (direction.ended && direction.queue.empty() && !direction.shutDown) {
      shutdown(direction.to, SHUT_WR);
      direction.shutDown = true;
    }
  }

  int doorPort_;
  LineShape shape_;
  int listener_ = -1;
  int port_ = -1;
  int caller_ = -1;
  int door_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A telnet client as Debian's telnet is to a port other than 23: it says nothing
// first, agrees to what the door offers once that has come, and tells its type once
// asked.
void answerAsAClientDoes(Caller& caller, const std::string& type, std::chrono::milliseconds limit) {
  ASSERT_TRUE(caller.readReceivedUntil([](const std::string& got) { return got.starts_with(kOpening); }, limit));
  caller.send(kAgreement);
  ASSERT_TRUE(
      caller.readReceivedUntil([](const std::string& got) { return got.find(kSendType) != std::string::npos; }, limit));
  caller.send(typeIs(type));
}

// The shown bytes of what the door sent: its telnet commands taken out.
std::string shownPart(const std::string& received) {
  TelnetCallerParser parser;
  std::string shown;
  std::string answers;
  parser.feed(received, shown, answers);
  return shown;
}

// How many times the logo went out in UTF-8, and in code page 437: by its ² glyphs,
// which nothing else of the picture holds.
int logosIn(const std::string& shown, const std::string& glyph) {
  std::size_t perLogo = 0;
  for (std::size_t row = 0; row < LogoTable.size(); ++row) {
    const std::u32string text = logoRowText(row);
    perLogo += static_cast<std::size_t>(std::count(text.begin(), text.end(), U'\u00B2'));
  }
  std::size_t count = 0;
  for (std::size_t at = shown.find(glyph); at != std::string::npos; at = shown.find(glyph, at + 1)) ++count;
  return perLogo == 0 ? 0 : static_cast<int>(count / perLogo);
}

// After the credit, nothing but the credit: no cell of the title is left over. The
// rows just below it may be left to what the client says at the end.
bool onlyTheCredit(const VtermScreen& screen, int clientsRows = 0) {
  for (int row = 1; row <= kScreenRows; ++row) {
    if (row > kCreditRow && row <= kCreditRow + clientsRows) continue;
    const int first = row == kCreditRow ? kCreditColumn + static_cast<int>(CreditLine.size()) : 1;
    for (const char32_t glyph : screen.rowText(row, first, kScreenColumns))
      if (glyph != U' ' && glyph != 0) return false;
  }
  return true;
}

// The picture as the last whole drawing in xterm's bytes paints it, from its clear
// on. What a title in the default left in a UTF-8 terminal is nonsense, and libvterm
// keeps an unfinished UTF-8 character of it across the redraw's escape sequences,
// where a terminal drops it at the next control character.
bool drawnWholeSinceItsClear(std::string_view shown) {
  const std::size_t clear = shown.rfind("\x1b[H\x1b[2J");
  if (clear == std::string::npos) return false;
  VtermScreen screen(kScreenRows, kScreenColumns);
  screen.feed(shown.substr(clear));
  return showsWholePicture(screen) && showsLogoColours(screen);
}

enum class LineClient {
  kTellsXterm,        // agrees when asked, tells XTERM-256COLOR from a UTF-8 terminal
  kTellsTheSameSize,  // tells ansi, then its window forty times over
  kIgnoresMarks,      // tells ansi, answers no timing mark
  kAnswersMarks,      // tells ansi
  kLineModeEscLf,     // speaks no telnet, sends lines: Escape then Enter as ESC LF
  kLineModeEscCrLf,   // the same, Enter as CR LF
};

struct FarLineCase {
  const char* name;
  LineShape line;
  LineClient client;
};

void PrintTo(const FarLineCase& c, std::ostream* out) { *out << c.name; }

class FarLine : public ::testing::TestWithParam<FarLineCase> {};

// A caller across a real internet line: its type comes late, its window is told again
// and again, it speaks no telnet, or it ignores marks, or its answers jitter.
TEST_P(FarLine, TheCallerGetsThePictureInItsFamilyAndEscapeEndsIt) {
  const FarLineCase& c = GetParam();
  SocketDoor door;
  Relay relay(door.port(), c.line);
  Caller caller;
  ASSERT_TRUE(caller.connect(relay.port()));
  const auto limit = 5s + 4 * c.line.roundTrip;
  const bool lineMode = c.client == LineClient::kLineModeEscLf || c.client == LineClient::kLineModeEscCrLf;
  if (lineMode) {
    caller.readAsCodePage437();
    ASSERT_TRUE(caller.readUntil(showsWholePicture, limit)) << "no picture";
    caller.send(c.client == LineClient::kLineModeEscLf ? "\x1b\n" : "\x1b\r\n");
    EXPECT_TRUE(caller.readUntil(showsCredit, 3s + c.line.roundTrip)) << "Escape then Enter did not end it";
    EXPECT_TRUE(caller.waitForClose(3s));
    return;
  }
  caller.speakTelnet();
  if (c.client == LineClient::kIgnoresMarks) caller.ignoreMarks();
  if (c.client != LineClient::kTellsXterm) caller.readAsCodePage437();
  answerAsAClientDoes(caller, c.client == LineClient::kTellsXterm ? "XTERM-256COLOR" : "ansi", limit);
  if (c.client == LineClient::kTellsXterm)
    ASSERT_TRUE(caller.readReceivedUntil(
        [](const std::string& received) { return drawnWholeSinceItsClear(shownPart(received)); }, limit))
        << "no picture in its family";
  else
    ASSERT_TRUE(caller.readUntil(showsWholePicture, limit)) << "no picture";
  switch (c.client) {
    case LineClient::kTellsXterm: {
      // Drawn once in its family; only a type that came after the half second (a
      // client that said nothing until then) follows a title in the default.
      caller.readUntil([](const VtermScreen&) { return false; }, 2 * c.line.roundTrip + 500ms);
      const std::string shown = shownPart(caller.received());
      EXPECT_EQ(logosIn(shown, "\xC2\xB2"), 1) << "titles in UTF-8";
      EXPECT_EQ(logosIn(shown, "\xFD"), c.line.roundTrip < 500ms ? 0 : 1) << "titles in code page 437";
      break;
    }
    case LineClient::kTellsTheSameSize: {
      const std::size_t before = caller.received().size();
      caller.readUntil([](const VtermScreen&) { return false; }, 2s);
      const std::size_t marquee = caller.received().size() - before;
      const std::size_t told = caller.received().size();
      for (int time = 0; time < 40; ++time) {
        caller.send(std::string("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 9));
        caller.readUntil([](const VtermScreen&) { return false; }, 50ms);
      }
      const std::size_t whileTold = caller.received().size() - told;
      // The marquee's frames grow as its text comes in: a loose bound, and no frame
      // the size of a repaint.
      EXPECT_LE(whileTold, 3 * marquee + 500)
          << "bytes while the same size was told forty times, against " << marquee << " of marquee alone";
      std::size_t biggestFrame = 0;
      const std::string sent = caller.received().substr(told);
      for (std::size_t from = 0, mark = sent.find(kTimingMark); mark != std::string::npos;
           from = mark + kTimingMark.size(), mark = sent.find(kTimingMark, from))
        biggestFrame = std::max(biggestFrame, mark - from);
      EXPECT_LT(biggestFrame, 4u * kMarqueeWidth) << "a frame the size of a repaint";
      break;
    }
    case LineClient::kIgnoresMarks: {
      const MarqueeFrames seen = watchMarquee(caller, 3s);
      EXPECT_LT(seen.longestGap, 1s) << "the marquee stood still for "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(seen.longestGap).count()
                                     << " ms";
      EXPECT_GE(seen.frames, 10);
      break;
    }
    case LineClient::kAnswersMarks: {
      caller.readUntil([](const VtermScreen&) { return false; }, 1500ms);  // the quickest answer is known by now
      const MarqueeFrames seen = watchMarquee(caller, 2s);
      EXPECT_GE(seen.frames, 16) << "frames in two seconds";
      break;
    }
    default: break;
  }
  ASSERT_NO_FATAL_FAILURE(expectEscapeEndsTheCall(caller, 3s + c.line.roundTrip));
  EXPECT_TRUE(onlyTheCredit(caller.screen())) << "the title left cells behind the credit";
}

INSTANTIATE_TEST_SUITE_P(Lines, FarLine,
                         ::testing::Values(FarLineCase{"Xterm0ms", {0ms}, LineClient::kTellsXterm},
                                           FarLineCase{"Xterm300ms", {300ms}, LineClient::kTellsXterm},
                                           FarLineCase{"Xterm1200ms", {1200ms}, LineClient::kTellsXterm},
                                           FarLineCase{"SameSizeFortyTimes", {100ms}, LineClient::kTellsTheSameSize},
                                           FarLineCase{"LineModeEscLf", {100ms}, LineClient::kLineModeEscLf},
                                           FarLineCase{"LineModeEscCrLf", {100ms}, LineClient::kLineModeEscCrLf},
                                           FarLineCase{"IgnoresMarks", {200ms}, LineClient::kIgnoresMarks},
                                           FarLineCase{
                                               "Answers800msWithJitter", {800ms, 60ms}, LineClient::kAnswersMarks}),
                         [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(EscapeAfter, SlowLine, ::testing::Values(1000, 1550),
                         [](const auto& test) { return std::to_string(test.param) + "ms"; });

// ---- the sysop's set-ups ----

std::string readWhole(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The systemd units as shipped, the door's program the one built here: systemd's
// own check finds nothing to say of them, not even a key it does not know.
TEST(SystemdUnits, PassSystemdAnalyzeVerify) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  const ScratchFolder scratch("nightcisterns-units");
  const std::filesystem::path folder = scratch.path();
  const std::string probe = (folder / "probe.service").string();
  std::ofstream(probe) << "[Service]\nExecStart=/bin/true\n";
  const std::string verify = "/usr/bin/systemd-analyze verify --man=no ";
  if (std::system((verify + probe + " > /dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "systemd-analyze cannot verify units here";
  std::filesystem::copy_file(NIGHTCISTERNS_DOOR_DIR "/nightcisterns-ad.socket", folder / "nightcisterns-ad.socket");
  const std::string service = std::regex_replace(readWhole(NIGHTCISTERNS_DOOR_DIR "/nightcisterns-ad@.service.in"),
                                                 std::regex("@NIGHTCISTERNS_INSTALLED_PROGRAM@"), programPath());
  ASSERT_NE(service.find("ExecStart=" + programPath() + "\n"), std::string::npos);
  std::ofstream(folder / "nightcisterns-ad@.service") << service;
  // The web page's bridge, serving the page from where the package puts it.
  std::ofstream(folder / "nightcisterns-ad-web.service")
      << std::regex_replace(readWhole(NIGHTCISTERNS_DOOR_DIR "/nightcisterns-ad-web.service.in"),
                            std::regex("@NIGHTCISTERNS_INSTALLED_WEB_DIR@"), "/usr/share/nightcisterns-ad/web");
  const std::string report = (folder / "report").string();
  const std::string units = (folder / "nightcisterns-ad.socket").string() + " " +
                            (folder / "nightcisterns-ad@.service").string() + " " +
                            (folder / "nightcisterns-ad-web.service").string();
  const int status = std::system((verify + units + " > " + report + " 2>&1").c_str());
  const std::string said = readWhole(report);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "");
}

// The inetd line as inetd runs it: systemd-socket-activate stands in for inetd (its
// --inetd protocol is inetd's), on a listening socket the test passes it.
TEST(InetdLine, ServesTheDoor) {
  if (access("/usr/bin/systemd-socket-activate", X_OK) != 0) GTEST_SKIP() << "systemd-socket-activate is not installed";
  std::istringstream lines(readWhole(NIGHTCISTERNS_DOOR_DIR "/inetd.conf"));
  std::vector<std::string> fields;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    for (std::string word; words >> word;)
      fields.push_back(std::regex_replace(word, std::regex("@NIGHTCISTERNS_INSTALLED_PROGRAM@"), programPath()));
  }
  ASSERT_GE(fields.size(), 7u) << "no inetd line";
  EXPECT_EQ(fields[1] + " " + fields[2] + " " + fields[3], "stream tcp nowait");
  int port = -1;
  const int listener = listenOnLoopback(4, port);
  ASSERT_GE(listener, 0);
  // The server program, then its arguments after its own name.
  std::vector<std::string> command = {"/usr/bin/systemd-socket-activate", "--inetd", "--accept", fields[5]};
  command.insert(command.end(), fields.begin() + 7, fields.end());
  const pid_t test = getpid();
  const pid_t inetd = fork();
  if (inetd == 0) {
    becomeTestChild(test);
    dup2(listener, 3);                                 // the first descriptor passed, as sd_listen_fds counts
    dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);  // its log of each connection
    execWith(command, {"LISTEN_FDS=1", "LISTEN_PID=" + std::to_string(getpid())}, 3);
  }
  const OwnedGroup inetdGroup(inetd);
  close(listener);
  Caller caller;
  caller.speakTelnet();
  caller.readAsCodePage437();
  ASSERT_TRUE(caller.connect(port));
  caller.send(kAgreement + typeIs("ansi"));
  EXPECT_TRUE(caller.readUntil(showsWholePicture)) << "no picture through the inetd line";
  expectEscapeEndsTheCall(caller);
}

// The door as the package installs it, under a real systemd: a container booted from
// this machine's own /usr (nothing of the machine changed), the shipped units in its
// /etc with the socket enabled, the program built here bound in read-only. A caller
// on the machine reaches the socket, systemd starts one service for the connection,
// and the caller gets the picture; Escape ends it.
TEST(SystemdDoor, TheShippedUnitsServeACallerUnderARealSystemd) {
  if (geteuid() != 0) GTEST_SKIP() << "systemd-nspawn needs root";
  if (access("/usr/bin/systemd-nspawn", X_OK) != 0) GTEST_SKIP() << "systemd-nspawn is not installed";
  const ScratchFolder scratch("nightcisterns-systemd");
  const std::filesystem::path folder = scratch.path();
  const std::filesystem::path etc = folder / "system";
  std::filesystem::create_directories(etc / "sockets.target.wants");
  std::filesystem::create_directories(etc / "multi-user.target.wants");
  std::filesystem::create_directories(folder / "probe");
  int port = -1;
  const int probe = listenOnLoopback(1, port);
  ASSERT_GE(probe, 0);
  close(probe);  // a free port for the socket unit
  // The shipped socket on the test's port, the service running the program built here.
  std::ofstream(etc / "nightcisterns-ad.socket")
      << std::regex_replace(readWhole(NIGHTCISTERNS_DOOR_DIR "/nightcisterns-ad.socket"),
                            std::regex("ListenStream=2323"), "ListenStream=127.0.0.1:" + std::to_string(port));
  constexpr const char* kProgramInside = "/opt/nightcisterns-ad/nightcisterns-ad";
  std::ofstream(etc / "nightcisterns-ad@.service")
      << std::regex_replace(readWhole(NIGHTCISTERNS_DOOR_DIR "/nightcisterns-ad@.service.in"),
                            std::regex("@NIGHTCISTERNS_INSTALLED_PROGRAM@"), kProgramInside);
  std::filesystem::create_symlink("../nightcisterns-ad.socket", etc / "sockets.target.wants/nightcisterns-ad.socket");
  // Says, once the system is up, that the container booted: a door that then does not
  // answer is the door's fault, not the container's.
  std::ofstream(etc / "booted.service") << "[Service]\nType=oneshot\nExecStart=/usr/bin/touch /probe/booted\n";
  std::filesystem::create_symlink("../booted.service", etc / "multi-user.target.wants/booted.service");
  // A machine id of its own: a first boot would enable every service installed here.
  std::ofstream(folder / "machine-id") << "4e6967687463697374657226e736e7a0\n";
  const std::string machine = "nightcisterns-" + std::to_string(getpid());
  const pid_t test = getpid();
  const pid_t container = fork();
  if (container == 0) {
    becomeTestChild(test);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execWith({"/usr/bin/systemd-nspawn", "--volatile=yes", "-D", "/", "-b", "--quiet", "--register=no", "--keep-unit",
              "--console=pipe", "--machine=" + machine, "--bind-ro=" + etc.string() + ":/etc/systemd/system",
              "--bind-ro=" + (folder / "machine-id").string() + ":/etc/machine-id",
              "--bind-ro=" + programPath() + ":" + kProgramInside, "--bind=" + (folder / "probe").string() + ":/probe"},
             {});
  }
  OwnedGroup containerGroup(container);
  const auto booted = [&] { return std::filesystem::exists(folder / "probe/booted"); };
  const auto deadline = SteadyClock::now() + 90s;
  while (!booted() && runs(container) && SteadyClock::now() < deadline) std::this_thread::sleep_for(100ms);
  if (!booted()) GTEST_SKIP() << "systemd-nspawn could not boot a container here";
  Caller caller;
  caller.speakTelnet();
  caller.readAsCodePage437();
  ASSERT_TRUE(caller.connect(port)) << "the socket unit does not listen";
  caller.send(kAgreement + typeIs("ansi"));
  EXPECT_TRUE(caller.readUntil(showsWholePicture, 20s)) << "no picture from the service systemd started";
  expectEscapeEndsTheCall(caller);
  // The container powers off (nspawn passes SIGTERM on as a shutdown), then goes.
  kill(container, SIGTERM);
  int status = 0;
  for (const auto until = SteadyClock::now() + 30s; SteadyClock::now() < until;) {
    if (waitpid(container, &status, WNOHANG) == container) {
      containerGroup.reaped();
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
}

// ---- real telnet clients, each in a terminal of the test's own ----

struct ClientCase {
  const char* name;
  const char* client;  // "telnet" or "plink"
  const char* term;    // the client's terminal type
};

void PrintTo(const ClientCase& c, std::ostream* out) { *out << c.name; }

// The client's command line. PuTTY tells the type of its settings, not TERM: a saved
// session in a home folder of the test's own sets it.
std::vector<std::string> clientCommand(const ClientCase& c, int port, const std::string& home) {
  if (std::string_view(c.client) == "telnet") return {"/usr/bin/telnet", "127.0.0.1", std::to_string(port)};
  const std::string sessions = home + "/.putty/sessions";
  std::filesystem::create_directories(sessions);
  std::ofstream(sessions + "/" + c.term) << "TerminalType=" << c.term << "\n";
  return {"/usr/bin/plink", "-load", c.term, "-telnet", "-P", std::to_string(port), "127.0.0.1"};
}

class RealClient : public ::testing::TestWithParam<ClientCase> {
 protected:
  void SetUp() override {
    const std::string path = std::string("/usr/bin/") + GetParam().client;
    if (access(path.c_str(), X_OK) != 0) GTEST_SKIP() << GetParam().client << " is not installed";
    home_ = scratch_.emplace("nightcisterns-home").path();
  }
  ProgramOptions clientOptions(int port, int rows = 25, int columns = 80) {
    ProgramOptions options;
    options.rows = rows;
    options.columns = columns;
    options.environment = {std::string("TERM=") + GetParam().term, "LANG=C.UTF-8", "HOME=" + home_.string()};
    options.command = clientCommand(GetParam(), port, home_.string());
    options.codePage437 = isAnsi();
    return options;
  }
  bool isAnsi() const { return std::string_view(GetParam().term) == "ansi"; }
  void readColoursAsPcAnsi(const PtySession& session) const {
    if (isAnsi()) const_cast<VtermScreen&>(session.screen()).setBoldIsBright(true);
  }

  std::optional<ScratchFolder> scratch_;
  std::filesystem::path home_;
};

TEST_P(RealClient, ShowsThePictureAndEscapeEndsIt) {
  SocketDoor door;
  PtySession client(clientOptions(door.port()));
  readColoursAsPcAnsi(client);
  ASSERT_TRUE(client.waitUntil(showsWholePicture)) << "no picture in the client";
  EXPECT_TRUE(showsLogoColours(client.screen()));
  EXPECT_EQ(client.screen().cell(kMarqueeRow, kMarqueeColumn + kMarqueeWidth - 1).foreground, kMarqueeColor);
  if (isAnsi())
    EXPECT_TRUE(sentAsCodePage437(client.output()));
  else
    EXPECT_TRUE(sentAsUtf8(client.output()));
  client.send("\x1b");
  ASSERT_TRUE(client.waitUntil(showsCredit, kPromptly)) << "Escape typed into the client did not bring the credit";
  const auto programStatus = door.waitForExit(kPromptly);
  ASSERT_TRUE(programStatus.has_value()) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*programStatus) && WEXITSTATUS(*programStatus) == 0);
  EXPECT_TRUE(client.waitForExit(kPromptly).has_value()) << "the client did not see the connection close";
  EXPECT_EQ(client.screen().cell(1, 1).foreground, 15);
  EXPECT_EQ(door.errors(), "");
}

// The client's window grows: the program repaints at the new size.
TEST_P(RealClient, AWindowChangeRepaintsAtTheNewSize) {
  constexpr int kSmallRows = 12;
  SocketDoor door;
  PtySession client(clientOptions(door.port(), kSmallRows, 80));
  readColoursAsPcAnsi(client);
  ASSERT_TRUE(client.waitUntil([](const VtermScreen& screen) { return showsLogo(screen); })) << "no picture";
  client.resize(kScreenRows, kScreenColumns);
  EXPECT_TRUE(client.waitUntil(showsWholePicture)) << "not repainted at 25 x 80";
  client.send("\x1b");
  EXPECT_TRUE(client.waitUntil(showsCredit, kPromptly));
}

// The client far away, through the relay: at each round trip the picture comes in
// the client's family, Escape ends it, and nothing of the title stays behind the credit.
TEST_P(RealClient, FarAwayGetsThePictureInItsFamily) {
  for (const auto roundTrip : {0ms, 300ms, 1200ms}) {
    SocketDoor door;
    Relay relay(door.port(), {roundTrip});
    const auto called = SteadyClock::now();
    PtySession client(clientOptions(relay.port()));
    readColoursAsPcAnsi(client);
    const auto limit = 8s + 4 * roundTrip;
    const bool ansi = isAnsi();
    const auto inItsFamily = [&](const VtermScreen& screen) {
      return ansi ? showsWholePicture(screen) && showsLogoColours(screen) : drawnWholeSinceItsClear(client.output());
    };
    ASSERT_TRUE(client.waitUntil(inItsFamily, limit)) << roundTrip.count() << " ms: no picture in the client";
    const auto shown = SteadyClock::now() - called;
    client.drain(2 * roundTrip + 500ms);  // a type that comes late redraws meanwhile
    EXPECT_TRUE(inItsFamily(client.screen())) << roundTrip.count() << " ms";
    EXPECT_EQ(sentAsUtf8(client.output()), !isAnsi()) << roundTrip.count() << " ms: glyphs of another family";
    const std::string at = "_at_" + std::to_string(roundTrip.count());
    RecordProperty("picture_ms" + at,
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(shown).count()));
    RecordProperty("utf8_titles" + at, logosIn(client.output(), "\xC2\xB2"));
    RecordProperty("cp437_titles" + at, logosIn(client.output(), "\xFD"));
    client.send("\x1b");
    const auto pressed = SteadyClock::now();
    ASSERT_TRUE(client.waitUntil(showsCredit, 3s + 2 * roundTrip)) << roundTrip.count() << " ms: Escape";
    RecordProperty(
        "credit_ms" + at,
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - pressed).count()));
    EXPECT_TRUE(client.waitForExit(3s + roundTrip).has_value()) << roundTrip.count() << " ms: the client stayed";
    // The row below the credit holds the client's own words on the closed connection.
    EXPECT_TRUE(onlyTheCredit(client.screen(), 1)) << roundTrip.count() << " ms: the title left cells behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, RealClient,
                         ::testing::Values(ClientCase{"TelnetAnsi", "telnet", "ansi"},
                                           ClientCase{"TelnetXterm", "telnet", "xterm-256color"},
                                           ClientCase{"PlinkAnsi", "plink", "ansi"},
                                           ClientCase{"PlinkXterm", "plink", "xterm-256color"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
