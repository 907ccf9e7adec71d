#include "console/caller/telnet_door.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/steady_clock.h"
#include "console/text_screen.h"

namespace {

constexpr std::size_t kReadBlock = 512;
// What waiting says of a line that must take an answer before anything more goes.
constexpr std::size_t kLineFull = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kMostEarlyKeys = 64;
constexpr int kHangUpMilliseconds = 1000;
constexpr char kEscape = 27;
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;

}  // namespace

bool isNetworkSocket(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
  sockaddr_storage address{};
  socklen_t addressLength = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) return false;
  return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

bool isCallerConnection(int in, int out) {
  if (isNetworkSocket(in)) return true;
  struct stat input {};
  struct stat output {};
  if (fstat(in, &input) != 0 || fstat(out, &output) != 0 || !S_ISSOCK(input.st_mode)) return false;
  if (input.st_dev != output.st_dev || input.st_ino != output.st_ino) return false;
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(in, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

void TelnetDoor::negotiate(std::int64_t start) {
  // Each frame is one write: it goes at once, not after the answer to the last one.
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sendRaw(codec_.open());
  for (;;) {
    const std::int64_t now = steadyNow();
    // What a client tells of its window comes with its first word; its type, when it
    // promised it, one round trip later.
    const std::int64_t windowDeadline = (codec_.heard() ? heardAt_ : start) + kNegotiationNanoseconds;
    if (typeSettled_ && (windowSettled_ || now >= windowDeadline)) break;
    std::int64_t deadline = windowDeadline;
    if (!codec_.heard())
      deadline = start + kFirstWordNanoseconds;
    else if (!typeSettled_ && codec_.enabledThere(telnet::kTerminalType))
      deadline = start + kPromisedTypeNanoseconds;
    const std::int64_t left = deadline - now;
    if (left <= 0) break;
    pollfd ready{fd_, POLLIN, 0};
    const int count = poll(&ready, 1, static_cast<int>(left / 1'000'000) + 1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) failWith(onFailure_, errno);
    if (count == 0) continue;
    char bytes[kReadBlock];
    const ssize_t length = ::read(fd_, bytes, sizeof bytes);
    if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (length <= 0) failWith(onFailure_, length == 0 ? EIO : errno);
    TelnetInput input;
    codec_.feed({bytes, static_cast<std::size_t>(length)}, input);
    take(input);
    earlyKeys_ += input.data.substr(0, kMostEarlyKeys - std::min(kMostEarlyKeys, earlyKeys_.size()));
  }
  resized_ = false;  // the window told so far is the one the picture starts in
  negotiated_ = true;
}

// What the caller told: the first terminal type counts, and the latest window, when
// it is another than the one in force.
void TelnetDoor::take(TelnetInput& input) {
  if (inherited_) return;
  sendRaw(input.replies);
  if (input.terminalType && !typeSettled_) {
    type_ = *input.terminalType;
    lateType_ = negotiated_;
  }
  if (input.terminalType || input.terminalTypeRefused) typeSettled_ = true;
  if (input.windowSize) {
    int rows = 0;
    int columns = 0;
    windowSize(rows, columns);
    window_ = *input.windowSize;
    int newRows = 0;
    int newColumns = 0;
    windowSize(newRows, newColumns);
    if (newRows != rows || newColumns != columns) resized_ = true;
  }
  if (input.windowSize || input.windowSizeRefused) windowSettled_ = true;
  const std::int64_t now = steadyNow();
  for (int answer = 0; answer < input.marksAnswered; ++answer) gauge_.answered(now);
  // A first mark as soon as the caller speaks telnet: its answer, one round trip
  // later, says the caller answers marks before the title's own can.
  if (codec_.heard() && !markedOpening_) {
    markedOpening_ = true;
    heardAt_ = now;
    const std::string mark = codec_.mark();
    sendRaw(mark);
    gauge_.sent(mark.size(), !mark.empty(), now);
  }
}

void TelnetDoor::windowSize(int& rows, int& columns) const {
  rows = window_.rows > 0 ? window_.rows : kScreenRows;
  columns = window_.columns > 0 ? window_.columns : kScreenColumns;
}

bool TelnetDoor::takeResize() {
  const bool resized = resized_;
  resized_ = false;
  return resized;
}

bool TelnetDoor::takeLateType() {
  const bool late = lateType_;
  lateType_ = false;
  return late;
}

std::string TelnetDoor::takeEarlyKeys() {
  keepLineModeEscape(earlyKeys_);
  return std::move(earlyKeys_);
}

// A client that negotiated neither echo nor suppressed go-ahead sends lines (nc,
// socat from a shell): Escape cannot come alone, and Escape then Enter is the
// Escape. The rest of the read is dropped, as keys after a lone Escape are never read.
bool TelnetDoor::inCharacterMode() const {
  return inherited_ || codec_.enabledHere(telnet::kEcho) || codec_.enabledHere(telnet::kSuppressGoAhead);
}

void TelnetDoor::keepLineModeEscape(std::string& keys) const {
  if (inCharacterMode()) return;
  // The codec has made CR LF and CR NUL a lone CR.
  for (std::size_t at = keys.find(kEscape); at != std::string::npos; at = keys.find(kEscape, at + 1)) {
    if (at + 1 < keys.size() && (keys[at + 1] == kCarriageReturn || keys[at + 1] == kLineFeed)) {
      keys.resize(at + 1);
      return;
    }
  }
}

std::string_view TelnetDoor::filter(std::string_view read) {
  input_ = {};
  codec_.feed(read, input_);
  take(input_);
  keepLineModeEscape(input_.data);
  return input_.data;
}

// Each frame in one write, with a timing mark after it for a caller that speaks
// telnet (a raw client would show the mark's bytes).
void TelnetDoor::send(std::string_view bytes) {
  std::string out = telnetEscaped(bytes);
  const std::string mark = !inherited_ && codec_.heard() ? codec_.mark() : std::string();
  out += mark;
  sendRaw(out);
  gauge_.sent(out.size(), !mark.empty(), steadyNow());
}

std::size_t TelnetDoor::waiting() {
  if (readsItself_) readWhatCame();
  const std::size_t waiting = gauge_.waiting(queuedOnLine(fd_), steadyNow());
  // A frame that could not be marked would go out unseen by the gauge: while the
  // answers count, it waits for one.
  if (gauge_.counting() && codec_.marksWaiting() >= telnet::kMostMarksWaiting) return kLineFull;
  return waiting;
}

void TelnetDoor::readWhatCame() {
  for (;;) {
    char bytes[kReadBlock];
    const ssize_t length = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (length <= 0) failWith(onFailure_, length == 0 ? EIO : errno);
    TelnetInput input;
    codec_.feed({bytes, static_cast<std::size_t>(length)}, input);
    take(input);
  }
}

void TelnetDoor::sendRaw(std::string_view bytes) {
  if (!bytes.empty() && !writeAll(fd_, bytes)) failWith(onFailure_, errno);
}

void TelnetDoor::hangUp() {
  if (inherited_) return;
  shutdown(fd_, SHUT_WR);
  const std::int64_t deadline = steadyNow() + kHangUpMilliseconds * 1'000'000LL;
  for (std::int64_t left = deadline - steadyNow(); left > 0; left = deadline - steadyNow()) {
    pollfd ready{fd_, POLLIN, 0};
    const int count = poll(&ready, 1, static_cast<int>(left / 1'000'000) + 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    char discarded[kReadBlock];
    const ssize_t length = ::read(fd_, discarded, sizeof discarded);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) return;  // the caller closed too
  }
}
