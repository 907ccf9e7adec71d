// What the tests of the door share: a caller of the test's own on a TCP connection,
// the program served on a socket as inetd serves it, the telnet words the door and a
// client say, and what a caller's screen and bytes show of the picture.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "console/text_screen.h"
#include "tests/harness/child_processes.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/telnet_caller.h"
#include "tests/harness/vterm_screen.h"

// ---- the telnet words ----

// The program's opening: WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY, DO BINARY,
// DO TERMINAL-TYPE, DO NAWS.
inline const std::string kOpening("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x18\xFF\xFD\x1F", 18);
inline const std::string kSendType = "\xFF\xFA\x18\x01\xFF\xF0";
inline const std::string kTimingMark = "\xFF\xFD\x06";
// What a client in character mode answers: it lets the program echo and suppress
// go-ahead, takes binary both ways, and will tell its type and window (80 x 25).
inline const std::string kAgreement =
    std::string("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x18\xFF\xFB\x1F", 18) +
    std::string("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 9);
// The client's answer to SEND: its terminal type is `type`.
std::string typeIs(const std::string& type);

// ---- a caller ----

// A caller of the test's own on a TCP connection, reading what comes into libvterm.
class Caller {
 public:
  Caller() = default;
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  bool connect(int port);
  // A telnet client in character mode calls `port`: it agrees to what the door
  // offers and tells its terminal type at once.
  bool callTelling(int port, const std::string& type);
  // The same on a PC-ANSI terminal, ansi: its screen reads code page 437.
  bool callAsAnsi(int port);
  // Reads what comes until `done` holds, the connection closes or the time is up.
  bool readUntil(const std::function<bool(const VtermScreen&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool readReceivedUntil(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads what comes for this long.
  void readFor(std::chrono::milliseconds period) {
    readUntil([](const VtermScreen&) { return false; }, period);
  }
  // When the byte at `offset` of what was received came.
  std::chrono::steady_clock::time_point arrivalOf(std::size_t offset) const;
  // Reads at the pace of a slow line until `done` holds or the time is up, noting
  // the most bytes that ever waited for the caller to take them.
  bool readSlowly(const std::function<bool(const VtermScreen&)>& done, double bytesPerSecond,
                  std::chrono::milliseconds limit, int& mostWaiting);
  // Answers to timing marks go back this much later, as over a line with that delay.
  void delayAnswers(std::chrono::milliseconds delay) { answerDelay_ = delay; }
  // From now on the screen gets what a telnet client shows: the commands taken out.
  void speakTelnet() { speaksTelnet_ = true; }
  // A client that leaves timing marks unanswered, as RFC 854 lets one that does not
  // know the option.
  void ignoreMarks() { marksToAnswer_ = 0; }
  // A client that answers this many marks and then no more, as one whose user went
  // to its own prompt.
  void answerOnly(int marks) { marksToAnswer_ = marks; }
  // What the client's own terminal shows of what its user typed, where the door
  // cannot see it: a client in line mode echoes locally.
  void echoLocally(std::string_view shown) { screen_.feed(shown); }
  bool waitForClose(std::chrono::milliseconds limit);
  void send(std::string_view bytes);
  void hangUp();
  void readAsCodePage437();
  const VtermScreen& screen() const { return screen_; }
  const std::string& received() const { return received_; }

 private:
  // What was read: kept, and shown on the screen as a client shows it.
  void take(std::string_view bytes);
  // The door's bytes without its telnet commands; the answers go out after the delay.
  std::string withoutTelnet(std::string_view bytes);
  void sendDueAnswers();

  std::chrono::milliseconds answerDelay_{0};
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> answers_;
  TelnetCallerParser telnet_;
  bool speaksTelnet_ = false;
  int marksToAnswer_ = -1;  // -1: every one
  int client_ = -1;
  bool closed_ = false;
  VtermScreen screen_{kScreenRows, kScreenColumns};
  std::string received_;
  // The end of each read, and when it came.
  std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> arrivals_;
};

// Escape ends a caller's visit: the credit comes, then the door hangs up.
void expectEscapeEndsTheCall(Caller& caller, std::chrono::milliseconds limit = kPromptly);

// A telnet client as Debian's telnet is to a port other than 23: it says nothing
// first, agrees to what the door offers once that has come, and tells its type once
// asked.
void answerAsAClientDoes(Caller& caller, const std::string& type, std::chrono::milliseconds limit);

// ---- the door ----

// The program served on a socket as inetd serves it: the test listens on a loopback
// port the kernel chooses, and the first connection becomes the program's standard
// input and output, in a UTF-8 locale. Its standard error is kept for the test.
// `command` is the program, or another that runs it (strace).
class SocketDoor {
 public:
  explicit SocketDoor(std::vector<std::string> command = {programPath()});
  ~SocketDoor();
  SocketDoor(const SocketDoor&) = delete;
  SocketDoor& operator=(const SocketDoor&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(3));
  // What the program wrote to its standard error; call after it ended.
  std::string errors() const;

 private:
  int port_ = -1;
  pid_t pid_ = -1;
  int errors_ = -1;
  std::optional<int> status_;
  OwnedGroup group_;
};

// ---- what a caller got ----

bool showsWholePicture(const VtermScreen& screen);
// By the superscript two of the logo: as its UTF-8 bytes, or as its code page byte.
bool sentAsUtf8(const std::string& received);
bool sentAsCodePage437(const std::string& received);
// The shown bytes of what the door sent: its telnet commands taken out.
std::string shownPart(const std::string& received);
// How many times the logo went out in these bytes of its ² glyph (UTF-8 or code
// page 437), which nothing else of the picture holds.
int logosIn(const std::string& shown, const std::string& glyph);
// After the credit, nothing but the credit: no cell of the title is left over. The
// rows just below it may be left to what the client says at the end.
bool onlyTheCredit(const VtermScreen& screen, int clientsRows = 0);
// The picture as the last whole drawing in xterm's bytes paints it, from its clear
// on. What a title in the default left in a UTF-8 terminal is nonsense, and libvterm
// keeps an unfinished UTF-8 character of it across the redraw's escape sequences,
// where a terminal drops it at the next control character.
bool drawnWholeSinceItsClear(std::string_view shown);

// A file's whole text, as the door's shipped files are read.
std::string readWhole(const std::string& path);
