// Where BBS callers sit: a text-only terminal, a PC-ANSI terminal, one write per
// wait seen from outside, and the program served as a door on a TCP connection.
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "advert/credit.h"
#include "advert/marquee.h"
#include "tests/picture.h"
#include "tests/pty_session.h"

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
  const std::string trace = "/tmp/nightcisterns-trace-" + std::to_string(getpid());
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (std::system("/usr/bin/strace -qq -o /dev/null /bin/true > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace may not trace here";
  ProgramOptions options;
  options.command = {"/usr/bin/strace", "-qq", "-e", "trace=write,ppoll,clock_nanosleep,nanosleep", "-s", "0",
                     "-o", trace, programPath()};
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
  unlink(trace.c_str());
  if (writesPerWait.size() < 3) GTEST_SKIP() << "strace could not trace here";
  for (std::size_t index = 0; index < writesPerWait.size(); ++index)
    EXPECT_LE(writesPerWait[index], 1) << "writes before wait " << index;
  EXPECT_EQ(writesPerWait.front(), 1) << "the title went out in several writes";
  ASSERT_FALSE(firstWrites.empty());
  EXPECT_GT(firstWrites.front(), 1000) << "the first write is not the whole title";
}

// ---- a door on the network ----

int freePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// socat serving the program as a BBS serves a door: on a pseudo-terminal of its
// own, TERM=ansi-bbs, in a UTF-8 locale.
class Door {
 public:
  Door() : port_(freePort()) {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string listen = "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr";
      const std::string exec = "EXEC:" + programPath() + ",pty,setsid,ctty,stderr";
      char* const argv[] = {const_cast<char*>("socat"), const_cast<char*>(listen.c_str()),
                            const_cast<char*>(exec.c_str()), nullptr};
      char* const envp[] = {const_cast<char*>("TERM=ansi-bbs"), const_cast<char*>("LANG=C.UTF-8"), nullptr};
      execve("/usr/bin/socat", argv, envp);
      _exit(127);
    }
  }
  ~Door() {
    if (client_ >= 0) close(client_);
    if (pid_ <= 0) return;  // ended already; never kill(-1)
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  bool connect() {
    const auto deadline = SteadyClock::now() + 3s;
    while (SteadyClock::now() < deadline) {
      client_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
      close(client_);
      client_ = -1;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Reads what comes until `done` holds, the connection closes or the time is up.
  bool readUntil(const std::function<bool(const VtermScreen&)>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = SteadyClock::now() + limit;
    while (!done(screen_)) {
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
      screen_.feed({buffer, static_cast<std::size_t>(length)});
    }
    return true;
  }
  bool waitForClose(std::chrono::milliseconds limit) {
    readUntil([this](const VtermScreen&) { return closed_; }, limit);
    return closed_;
  }
  void send(std::string_view bytes) { ASSERT_EQ(::write(client_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void hangUp() {
    close(client_);
    client_ = -1;
  }
  // The program: socat's child.
  pid_t program() const {
    if (pid_ <= 0) return -1;
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
  }
  bool serverEnded(std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    while (SteadyClock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  const VtermScreen& screen() const { return screen_; }
  const std::string& received() const { return received_; }

 private:
  int port_;
  pid_t pid_ = -1;
  int client_ = -1;
  bool closed_ = false;
  VtermScreen screen_{25, 80};
  std::string received_;

 public:
  void readAsCodePage437() {
    screen_.setCodePage437(true);
    screen_.setBoldIsBright(true);
  }
};

// Whether a process runs: it exists and is not a zombie waiting to be reaped.
bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z' && line[name + 2] != 'X';
}

bool socatInstalled() { return access("/usr/bin/socat", X_OK) == 0; }

TEST(Door, ServedOnTcpItShowsThePictureAndEscapeEndsIt) {
  if (!socatInstalled()) GTEST_SKIP() << "socat is not installed";
  Door door;
  door.readAsCodePage437();
  ASSERT_TRUE(door.connect()) << "socat did not listen";
  ASSERT_TRUE(door.readUntil([](const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }))
      << "no picture over the connection";
  EXPECT_TRUE(showsLogoColours(door.screen()));
  EXPECT_EQ(door.received().find("\xC2\xB2"), std::string::npos) << "UTF-8 to a code page 437 client";
  door.send("\x1b");
  ASSERT_TRUE(door.readUntil(showsCredit, 3s)) << "Escape from the client did not bring the credit";
  EXPECT_TRUE(door.waitForClose(3s)) << "the connection stayed open after the end";
  EXPECT_EQ(door.screen().cell(1, 1).foreground, 15);
}

TEST(Door, AClientThatHangsUpEndsTheProgramWithinASecond) {
  if (!socatInstalled()) GTEST_SKIP() << "socat is not installed";
  Door door;
  ASSERT_TRUE(door.connect());
  ASSERT_TRUE(door.readUntil(marqueeMoving));
  const pid_t program = door.program();
  ASSERT_GT(program, 0);
  door.hangUp();
  const auto deadline = SteadyClock::now() + 1s;
  while (runs(program) && SteadyClock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(runs(program)) << "the program still runs a second after the hang-up";
  EXPECT_TRUE(door.serverEnded(1s)) << "the door did not end";
}

}  // namespace
