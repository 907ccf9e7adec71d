// A connection that BBS software negotiated and handed to the door: the door sends
// the picture alone, answers none of the caller's commands but takes them out of
// the keys, and leaves the connection as it found it for the BBS.
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/caller/telnet_door.h"
#include "tests/harness/read_loop.h"

namespace {

[[noreturn]] void lineFailed(int error) { throw std::runtime_error("the line failed: " + std::to_string(error)); }

// Both ends of a connection: the door's, and the caller's.
struct Connection {
  Connection() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("socketpair failed");
  }
  ~Connection() {
    close(ends[0]);
    close(ends[1]);
  }
  int ends[2] = {-1, -1};
};

struct InheritedFixture : testing::Test {
  Connection connection;
  int* ends = connection.ends;
  TelnetDoor door{ends[0], lineFailed, TelnetDoor::Negotiated::kByTheBoard};
};

struct CommandCase {
  const char* name;
  std::string read;
  std::string keys;
};

// Whatever the caller's client sends, the keys come out alone and nothing goes back:
// the door asked for nothing, so nothing it was told changes the picture either.
TEST_F(InheritedFixture, TakesTheCallersCommandsOutAndAnswersNone) {
  const CommandCase cases[] = {
      {"Keys", "ab\x1b", "ab\x1b"},
      {"DoEcho", "\xFF\xFD\x01x", "x"},
      {"WillWindowAndItsSize", std::string("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0y", 13), "y"},
      {"WillTypeAndType", "\xFF\xFB\x18\xFF\xFA\x18\x00xterm\xFF\xF0", ""},
      {"AreYouThere", "\xFF\xF6z", "z"},
      {"DoubledIac", "\xFF\xFF", "\xFF"},
      {"TimingMarkAnswer", "\xFF\xFB\x06", ""},
      {"EscapeThenEnterInOneRead", "\x1b\r\n", "\x1b\r"},  // the BBS left the client in character mode
  };
  for (const CommandCase& c : cases) {
    EXPECT_EQ(std::string(door.filter(c.read)), c.keys) << c.name;
    EXPECT_EQ(readWaiting(ends[1]), "") << c.name << ": the door answered";
  }
  EXPECT_FALSE(door.takeResize());
  EXPECT_FALSE(door.takeLateType());
  int rows = 0;
  int columns = 0;
  door.windowSize(rows, columns);
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(columns, 80);
}

TEST_F(InheritedFixture, SendsThePictureWithIacDoubledAndNoMark) {
  door.filter("\xFF\xFB\x1F");  // a client that speaks telnet, as the BBS's does
  door.send(
      "a\xFF"
      "b");
  door.send("frame");
  EXPECT_EQ(readWaiting(ends[1]),
            "a\xFF\xFF"
            "bframe");
}

// At the end the connection stays the BBS's: nothing shut down, no wait for the
// caller to hang up, and what the caller types after Escape waits for the BBS.
TEST_F(InheritedFixture, LeavesTheConnectionOpenAtTheEnd) {
  const int flags = fcntl(ends[0], F_GETFL);
  door.readOnItsOwn();
  ASSERT_EQ(::write(ends[1], "menu key", 8), 8);
  EXPECT_EQ(door.waiting(), 0u);
  door.hangUp();
  EXPECT_EQ(fcntl(ends[0], F_GETFL), flags);
  EXPECT_EQ(readWaiting(ends[0]), "menu key") << "the door took what was typed after its end";
  ASSERT_EQ(::write(ends[0], "back", 4), 4) << "the door shut the connection";
  EXPECT_EQ(readWaiting(ends[1]), "back");
}

}  // namespace
