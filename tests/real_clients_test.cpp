// Real telnet clients call the door, each in a terminal of the test's own: Debian's
// telnet and PuTTY's plink, near and through a far line.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "advert/marquee.h"
#include "tests/door_harness.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/scratch_folder.h"
#include "tests/relay.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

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
