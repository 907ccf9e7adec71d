// The door served by socat, as doc/door.md serves it: on a pty of its own, with the
// connection as the program's terminal, or through a socket pair of socat's.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/door_harness.h"
#include "tests/harness/child_processes.h"
#include "tests/harness/picture.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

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

// socat serving the program as doc/door.md's lines serve it, on 127.0.0.1 and a port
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

bool socatInstalled() { return access("/usr/bin/socat", X_OK) == 0; }

// Where doc/door.md's lines name the program: as the Debian package installs it.
constexpr std::string_view kInstalledProgram = "/usr/games/nightcisterns-ad";
// As many callers at once as the door takes, and how long the last may wait: a
// connection left over from a full queue waits for the kernel to retry it, seconds.
constexpr int kCrowd = 200;
constexpr std::chrono::seconds kCrowdPatience{10};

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

// doc/door.md's line for a door served by socat, as a sysop types it, on 127.0.0.1 and
// a port the kernel chooses, with the program built here.
std::string readmeSocatLine() {
  std::ifstream readme(std::string(NIGHTCISTERNS_DOOR_DIR) + "/../doc/door.md");
  std::string line;
  while (std::getline(readme, line)) {
    const std::size_t start = line.find("socat TCP-LISTEN:2323,");
    if (start == std::string::npos || line.find(",nofork") == std::string::npos) continue;
    line = line.substr(start);
    line.replace(line.find("2323"), 4, "0,bind=127.0.0.1");
    const std::size_t program = line.find(kInstalledProgram);
    if (program == std::string::npos) return {};
    return line.replace(program, kInstalledProgram.size(), programPath());
  }
  return {};
}

// A connection to 127.0.0.1 at `port`, begun and not waited for; -1 when none can begin.
int connectWithoutWaiting(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS) return fd;
  close(fd);
  return -1;
}

// A crowd at the door at once: every caller gets the title, none is left on a blank
// screen because socat's queue of waiting connections overflowed.
TEST(SocatCrowd, EveryOneOfTwoHundredCallersAtOnceGetsTheTitle) {
  if (!socatInstalled()) GTEST_SKIP() << "socat is not installed";
  const std::string command = readmeSocatLine();
  ASSERT_FALSE(command.empty()) << "no socat line in doc/door.md names " << kInstalledProgram;
  const pid_t test = getpid();
  const pid_t socat = fork();
  if (socat == 0) {
    becomeTestChild(test);  // socat and every caller's program in a session of their own
    execWith({"/bin/sh", "-c", "exec " + command}, {"PATH=/usr/bin:/bin"});
  }
  OwnedGroup group;
  group.own(socat);
  const int port = listeningPort(socat);
  ASSERT_GT(port, 0) << "socat did not listen: " << command;

  // All at once, as a crowd comes: each connection begun without waiting for it, the
  // caller's words sent once it is up.
  struct Visitor {
    int fd = -1;
    bool told = false;
    bool done = false;
    TelnetCallerParser telnet;
    VtermScreen screen{kScreenRows, kScreenColumns};
  };
  const auto deadline = SteadyClock::now() + kCrowdPatience;
  std::vector<std::unique_ptr<Visitor>> crowd;
  for (int caller = 0; caller < kCrowd; ++caller) {
    auto visitor = std::make_unique<Visitor>();
    visitor->fd = connectWithoutWaiting(port);
    ASSERT_GE(visitor->fd, 0) << "caller " << caller << " could not begin to connect";
    visitor->screen.setCodePage437(true);
    crowd.push_back(std::move(visitor));
  }
  const std::string told = kAgreement + typeIs("ansi");
  int titled = 0;
  int left = kCrowd;
  while (left > 0 && SteadyClock::now() < deadline) {
    std::vector<pollfd> watched;
    std::vector<Visitor*> watching;
    for (const auto& visitor : crowd)
      if (!visitor->done) {
        watched.push_back({visitor->fd, static_cast<short>(visitor->told ? POLLIN : POLLOUT), 0});
        watching.push_back(visitor.get());
      }
    if (poll(watched.data(), watched.size(), 50) <= 0) continue;
    for (std::size_t index = 0; index < watched.size(); ++index) {
      Visitor& visitor = *watching[index];
      const short events = watched[index].revents;
      if (events == 0) continue;
      if (!visitor.told) {
        visitor.told = (events & POLLOUT) != 0 &&
                       ::send(visitor.fd, told.data(), told.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(told.size());
        if (!visitor.told) {
          visitor.done = true;  // refused: it will never get the title
          --left;
        }
        continue;
      }
      char bytes[4096];
      const ssize_t length = ::read(visitor.fd, bytes, sizeof bytes);
      if (length < 0 && errno == EAGAIN) continue;
      if (length <= 0) {
        visitor.done = true;  // hung up on: it will never get the title
        --left;
        continue;
      }
      std::string shown;
      std::string answers;
      visitor.telnet.feed({bytes, static_cast<std::size_t>(length)}, shown, answers);
      visitor.screen.feed(shown);
      if (showsWholePicture(visitor.screen)) {
        visitor.done = true;
        --left;
        ++titled;
      }
    }
  }
  for (const auto& visitor : crowd) close(visitor->fd);
  EXPECT_EQ(titled, kCrowd) << "callers that got the title within " << kCrowdPatience.count() << " s";
}

}  // namespace
