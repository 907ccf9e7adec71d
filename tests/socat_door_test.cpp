// The door served by socat, as the README serves it: on a pty of its own, with the
// connection as the program's terminal, or through a socket pair of socat's.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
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

}  // namespace
