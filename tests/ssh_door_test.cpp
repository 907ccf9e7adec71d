// Callers by ssh: Debian's sshd, run by the test on a loopback port with its own host
// key, configuration and authorized key in a scratch folder, serves the door's
// example configuration to the test's own user; Debian's ssh client calls.
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/door_harness.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_pair.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/scratch_folder.h"
#include "tests/harness/telnet_caller.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSsh = "/usr/bin/ssh";
constexpr const char* kSftp = "/usr/bin/sftp";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
// What a command the caller asks for would print, were it ever run.
constexpr const char* kIntruder = "nightcisterns-intruder";

bool accepts(int port) {
  const int client = connectToLoopback(port);
  if (client >= 0) close(client);
  return client >= 0;
}

// A command run to its end, in a session of its own, with its output; killed with its
// whole group when it outlives `limit`.
struct Finished {
  int status = -1;
  std::string output;
};

Finished runCommand(const std::vector<std::string>& words, std::chrono::milliseconds limit) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(words[0].c_str(), argv.data());
    _exit(127);
  }
  close(output[1]);
  Finished finished;
  const auto deadline = SteadyClock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) break;
    pollfd ready{output[0], POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    const ssize_t length = read(output[0], buffer, sizeof buffer);
    if (length <= 0) break;
    finished.output.append(buffer, static_cast<std::size_t>(length));
  }
  close(output[0]);
  kill(-pid, SIGKILL);  // ended already, or outlived its time
  waitpid(pid, &finished.status, 0);
  return finished;
}

// Why sshd, run as the test's own user, cannot give that user a pty, found before it
// tries: it hands each session's pty to group tty, which a user who is not root can do
// only as one of the group, and only where the pty is not the group's already (devpts
// mounted without gid=5 gives a user's pty the user's own group). Empty when it can.
std::string whySshdGetsNoPty() {
  if (geteuid() == 0) return {};
  const group* tty = getgrnam("tty");
  if (!tty) return {};  // sshd leaves the pty in the user's own group
  const PtyPair pty;
  struct stat slave {};
  if (!pty.opened() || fstat(pty.slave(), &slave) != 0) return "no pseudo-terminal to be had";
  if (slave.st_gid == tty->gr_gid) return {};
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<std::size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  if (std::find(groups.begin(), groups.end(), tty->gr_gid) != groups.end()) return {};
  return "sshd run as this user cannot hand its pty to group tty: a pty here is group " + std::to_string(slave.st_gid) +
         "'s, not tty's (devpts mounted without gid=" + std::to_string(tty->gr_gid) +
         "), and the user is neither root nor in group tty";
}

// sshd with the door's example configuration for the test's own user, in a scratch
// folder under TMPDIR; stopped, with everything it started, and the folder removed
// at the end.
class SshDoor {
 public:
  SshDoor() {
    const passwd* account = getpwuid(geteuid());
    if (!account) {
      why_ = "the test's user has no name";
      return;
    }
    user_ = account->pw_name;
    for (const char* key : {"host", "caller"})
      if (runCommand({kKeygen, "-q", "-t", "ed25519", "-N", "", "-f", (folder_ / key).string()}, 10s).status != 0) {
        why_ = "ssh-keygen failed";
        return;
      }
    std::filesystem::copy_file(folder_ / "caller.pub", folder_ / "authorized_keys");
    // The example as shipped, for the test's user and the program built here.
    std::string example = readWhole(NIGHTCISTERNS_DOOR_DIR "/sshd_config.conf");
    example = std::regex_replace(example, std::regex("@NIGHTCISTERNS_INSTALLED_PROGRAM@"), programPath());
    example = std::regex_replace(example, std::regex("Match User bbs"), "Match User " + user_);
    std::ofstream(folder_ / "nightcisterns-ad.conf") << example;
    std::ofstream(folder_ / "sshd_config")
        << "ListenAddress 127.0.0.1\n"
        << "HostKey " << (folder_ / "host").string() << "\n"
        << "PidFile " << (folder_ / "sshd.pid").string() << "\n"
        << "AuthorizedKeysFile " << (folder_ / "authorized_keys").string() << "\n"
        << "UsePAM no\nStrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        << "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\n"
        // A subsystem the forced command must keep out of reach.
        << "Subsystem sftp internal-sftp\n"
        << "Include " << (folder_ / "nightcisterns-ad.conf").string() << "\n";
    std::ofstream(folder_ / "known_hosts") << "[127.0.0.1]:* " << readWhole(folder_ / "host.pub");
    // As root, sshd wants its privilege separation folder, which only its service
    // makes: one of its own in a mount namespace of its own where there is none.
    privateRun_ = geteuid() == 0 && !std::filesystem::exists("/run/sshd");
    if (privateRun_ && access("/usr/bin/unshare", X_OK) != 0) {
      why_ = "sshd run as root needs /run/sshd, and unshare is not installed to make one of its own";
      return;
    }
    const Finished check = runCommand(sshd("-t -f " + (folder_ / "sshd_config").string()), 10s);
    if (check.status != 0) {
      why_ = "sshd does not take the configuration here: " + check.output;
      return;
    }
    start();
  }
  ~SshDoor() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);  // sshd and every session it started
      int status = 0;
      const auto deadline = SteadyClock::now() + 2s;
      while (waitpid(pid_, &status, WNOHANG) == 0 && SteadyClock::now() < deadline) std::this_thread::sleep_for(10ms);
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  // Why sshd cannot serve here; empty when it does.
  const std::string& whyNot() const { return why_; }
  // A name in the server's scratch folder, for what a test asks it to make.
  std::string file(const std::string& name) const { return scratch_.file(name); }
  // A client of this server's, with its key and known hosts only: `portFlag` is -p
  // for ssh and -P for sftp.
  std::vector<std::string> clientWords(const std::string& client, const std::string& portFlag) const {
    return {client,
            "-F",
            "/dev/null",
            portFlag,
            std::to_string(port_),
            "-i",
            (folder_ / "caller").string(),
            "-o",
            "IdentitiesOnly=yes",
            "-o",
            "BatchMode=yes",
            "-o",
            "StrictHostKeyChecking=yes",
            "-o",
            "UserKnownHostsFile=" + (folder_ / "known_hosts").string()};
  }
  // The ssh command line that calls, with `more` options and words after the host.
  std::vector<std::string> ssh(const std::vector<std::string>& more = {},
                               const std::vector<std::string>& after = {}) const {
    std::vector<std::string> words = clientWords(kSsh, "-p");
    words.insert(words.end(), {"-o", "ConnectTimeout=10"});
    words.insert(words.end(), more.begin(), more.end());
    words.push_back(user_ + "@127.0.0.1");
    words.insert(words.end(), after.begin(), after.end());
    return words;
  }
  std::vector<std::string> sftp() const {
    std::vector<std::string> words = clientWords(kSftp, "-P");
    words.insert(words.end(), {"-b", "-", user_ + "@127.0.0.1"});
    return words;
  }
  std::string log() const { return readWhole(folder_ / "sshd.log"); }

 private:
  // sshd with these arguments, as a command line.
  std::vector<std::string> sshd(const std::string& arguments) const {
    const std::string line = std::string("exec ") + kSshd + " " + arguments;
    if (!privateRun_) return {"/bin/sh", "-c", line};
    return {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount -t tmpfs -o mode=0755 nightcisterns /run && mkdir -m 0755 /run/sshd && " + line};
  }

  void start() {
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
      port_ = freeLoopbackPort();
      const std::vector<std::string> words = sshd("-f " + (folder_ / "sshd_config").string() + " -D -e -p " +
                                                  std::to_string(port_) + " 2>" + (folder_ / "sshd.log").string());
      pid_ = fork();
      if (pid_ == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        std::vector<char*> argv;
        for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execv(words[0].c_str(), argv.data());
        _exit(127);
      }
      const auto deadline = SteadyClock::now() + 5s;
      while (!accepts(port_) && SteadyClock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;  // it ended: the port was taken meanwhile, or sshd cannot run here
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
    }
    if (pid_ < 0) why_ = "sshd did not start: " + log();
  }

  ScratchFolder scratch_{"nightcisterns-ssh"};  // removed once sshd has ended
  std::filesystem::path folder_{scratch_.path()};
  std::string user_;
  std::string why_;
  bool privateRun_ = false;
  int port_ = -1;
  pid_t pid_ = -1;
};

class SshCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {kSshd, kSsh, kKeygen})
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    door_.emplace();
    if (!door_->whyNot().empty()) GTEST_SKIP() << door_->whyNot();
    whyNoPty_ = whySshdGetsNoPty();
  }
  ProgramOptions client(const std::vector<std::string>& more, const std::string& term,
                        const std::vector<std::string>& after = {}) {
    ProgramOptions options;
    options.environment = {"TERM=" + term, "LANG=C.UTF-8", "HOME=/nonexistent"};
    options.command = door_->ssh(more, after);
    options.codePage437 = term == "ansi";
    return options;
  }

  std::optional<SshDoor> door_;
  std::string whyNoPty_;  // why a session here gets no pty; empty when it does
};

bool showsWholePicture(const VtermScreen& screen) { return showsLogo(screen) && marqueeMoving(screen); }

// Output without a terminal: the advertisement's title as text.
bool isTheAdvertisement(const std::string& output) {
  return output.find(titleText().substr(0, 120)) != std::string::npos;
}

// The caller's TERM chooses the family; Escape ends the program and the connection.
TEST_F(SshCaller, GetsThePictureForItsTerminalAndEscapeEndsIt) {
  if (!whyNoPty_.empty()) GTEST_SKIP() << whyNoPty_;
  for (const std::string term : {"xterm-256color", "ansi"}) {
    PtySession caller(client({"-tt"}, term));
    if (term == "ansi") const_cast<VtermScreen&>(caller.screen()).setBoldIsBright(true);
    ASSERT_TRUE(caller.waitUntil(showsWholePicture, 15s)) << term << ": no picture\n" << door_->log();
    EXPECT_TRUE(showsLogoColours(caller.screen())) << term;
    const bool utf8 = caller.output().find("\xC2\xB2") != std::string::npos;
    EXPECT_EQ(utf8, term != "ansi") << term << ": the glyphs of another family";
    caller.send("\x1b");
    EXPECT_TRUE(caller.waitUntil(showsCredit, 5s)) << term << ": Escape did not bring the credit";
    EXPECT_TRUE(caller.waitForExit(5s).has_value()) << term << ": the connection stayed open after the end";
  }
}

// A command the caller names, a shell with a pty, or one with a command: each gets
// the advertisement, and nothing the caller asked for runs.
TEST_F(SshCaller, AnotherCommandOrAShellGetsTheAdvertisement) {
  const std::string marker = std::string("echo ") + kIntruder;
  const std::vector<std::vector<std::string>> asks = {
      door_->ssh({"-T"}, {marker}),
      door_->ssh({"-T"}, {"/bin/sh", "-c", "'" + marker + "'"}),
      door_->ssh({"-T"}, {"sh"}),
  };
  for (const auto& words : asks) {
    const Finished run = runCommand(words, 20s);
    EXPECT_EQ(run.output.find(kIntruder), std::string::npos) << words.back() << " ran:\n" << run.output;
    EXPECT_TRUE(isTheAdvertisement(run.output)) << words.back() << ": not the advertisement:\n" << run.output;
  }
  if (!whyNoPty_.empty()) GTEST_SKIP() << "with a pty: " << whyNoPty_;
  PtySession caller(client({"-tt"}, "xterm-256color", {marker}));
  ASSERT_TRUE(caller.waitUntil(showsWholePicture, 15s)) << "a command with a pty: no picture";
  caller.send("\x1b");
  EXPECT_TRUE(caller.waitUntil(showsCredit, 5s));
  EXPECT_TRUE(caller.waitForExit(5s).has_value());
  EXPECT_EQ(caller.output().find(kIntruder), std::string::npos);
}

// No subsystem: sftp meets the advertisement, never a file.
TEST_F(SshCaller, SftpIsRefused) {
  if (access(kSftp, X_OK) != 0) GTEST_SKIP() << kSftp << " is not installed";
  const Finished run = runCommand(door_->sftp(), 20s);
  EXPECT_NE(run.status, 0) << "sftp got through:\n" << run.output;
  const Finished subsystem = runCommand(door_->ssh({"-T", "-s"}, {"sftp"}), 20s);
  EXPECT_TRUE(isTheAdvertisement(subsystem.output)) << "the sftp subsystem: not the advertisement:\n"
                                                    << subsystem.output;
}

// No forwarding: a local forward reaches nothing, a remote one is refused, and so is
// one from a unix socket.
TEST_F(SshCaller, ForwardingIsRefused) {
  int port = -1;
  const int target = listenOnLoopback(4, port);
  ASSERT_GE(target, 0);
  const std::string targetPort = std::to_string(port);
  pollfd reached{target, POLLIN, 0};
  // A local forward, tried while the session runs: the target is never reached.
  if (whyNoPty_.empty()) {
    const int local = freeLoopbackPort();
    PtySession forwarding(
        client({"-tt", "-o", "ExitOnForwardFailure=no", "-L", std::to_string(local) + ":127.0.0.1:" + targetPort},
               "xterm-256color"));
    ASSERT_TRUE(forwarding.waitUntil(showsWholePicture, 15s)) << "no picture";
    for (int attempt = 0; attempt < 3; ++attempt) accepts(local);
    EXPECT_EQ(poll(&reached, 1, 1000), 0) << "a local forward reached its target";
    forwarding.send("\x1b");
    EXPECT_TRUE(forwarding.waitForExit(5s).has_value());
  }
  // A remote forward and a dynamic one: the server refuses, and the client says so.
  const int remote = freeLoopbackPort();
  const Finished remoteRun = runCommand(door_->ssh({"-T", "-N", "-o", "ExitOnForwardFailure=yes", "-R",
                                                    std::to_string(remote) + ":127.0.0.1:" + targetPort}),
                                        20s);
  // Refused at once: a forward granted would have kept the client on until killed.
  EXPECT_TRUE(WIFEXITED(remoteRun.status) && WEXITSTATUS(remoteRun.status) != 0) << "a remote forward was granted:\n"
                                                                                 << remoteRun.output;
  EXPECT_FALSE(accepts(remote)) << "the server listens for the caller";
  const Finished socketRun = runCommand(door_->ssh({"-T", "-N", "-o", "ExitOnForwardFailure=yes", "-R",
                                                    door_->file("forward") + ":127.0.0.1:" + targetPort}),
                                        20s);
  EXPECT_TRUE(WIFEXITED(socketRun.status) && WEXITSTATUS(socketRun.status) != 0)
      << "a forward to a unix socket was granted:\n"
      << socketRun.output;
  EXPECT_EQ(poll(&reached, 1, 0), 0) << "the target was reached";
  close(target);
  if (!whyNoPty_.empty()) GTEST_SKIP() << "the local forward, which needs a pty: " << whyNoPty_;
}

}  // namespace
