// The sysop's set-ups as shipped: the systemd units, checked by systemd and served
// under a real systemd, and the inetd line.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/door_harness.h"
#include "tests/harness/child_processes.h"
#include "tests/harness/picture.h"
#include "tests/harness/scratch_folder.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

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
  // The web page's bridge and its socket, serving the page from where the package
  // puts it, the bridge the one in the source.
  std::filesystem::copy_file(NIGHTCISTERNS_DOOR_DIR "/nightcisterns-ad-web.socket",
                             folder / "nightcisterns-ad-web.socket");
  const std::string bridge =
      std::regex_replace(readWhole(NIGHTCISTERNS_DOOR_DIR "/nightcisterns-ad-web.service.in"),
                         std::regex("@NIGHTCISTERNS_INSTALLED_WEB_DIR@"), "/usr/share/nightcisterns-ad/web");
  std::ofstream(folder / "nightcisterns-ad-web.service") << std::regex_replace(
      bridge, std::regex("@NIGHTCISTERNS_INSTALLED_BRIDGE@"), NIGHTCISTERNS_DOOR_DIR "/web-bridge.py");
  const std::string report = (folder / "report").string();
  std::string units;
  for (const char* unit : {"nightcisterns-ad.socket", "nightcisterns-ad@.service", "nightcisterns-ad-web.socket",
                           "nightcisterns-ad-web.service"})
    units += (folder / unit).string() + " ";
  const int status = std::system((verify + units + " > " + report + " 2>&1").c_str());
  const std::string said = readWhole(report);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "");
}

constexpr int kFirstPassedDescriptor = 3;  // SD_LISTEN_FDS_START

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
    // The first descriptor passed, as sd_listen_fds counts. The listener may be that
    // one already, and a dup2 onto itself would leave it to close at the exec.
    if (listener == kFirstPassedDescriptor)
      fcntl(listener, F_SETFD, 0);
    else
      dup2(listener, kFirstPassedDescriptor);
    dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);  // its log of each connection
    execWith(command, {"LISTEN_FDS=1", "LISTEN_PID=" + std::to_string(getpid())}, kFirstPassedDescriptor);
  }
  const OwnedGroup inetdGroup(inetd);
  close(listener);
  Caller caller;
  ASSERT_TRUE(caller.callAsAnsi(port));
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
  const int port = freeLoopbackPort();  // for the socket unit
  ASSERT_GT(port, 0);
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
  ASSERT_TRUE(caller.callAsAnsi(port)) << "the socket unit does not listen";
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

}  // namespace
