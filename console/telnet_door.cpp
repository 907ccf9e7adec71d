#include "console/telnet_door.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/terminfo_profile.h"
#include "console/text_screen.h"

namespace {

constexpr std::size_t kReadBlock = 512;
constexpr std::size_t kMostEarlyKeys = 64;
constexpr int kHangUpMilliseconds = 1000;
// A caller that leaves a timing mark unanswered this long, besides the time the
// bytes before it take on the slowest line served (2400 baud), does not answer them:
// the kernel's count of the line alone is taken.
constexpr std::int64_t kMarkPatienceNanoseconds = 10'000'000'000;
constexpr std::int64_t kSlowestLineNanosecondsPerByte = 1'000'000'000 / 240;
// Only the marks after frames this small time the way to the caller and back: a
// bigger frame's answer also waits for the frame to go through a slow line.
constexpr std::size_t kMostTimedFrame = 2 * kMostBytesAhead;
// A mark is late once its answer has taken this much longer than the quickest.
constexpr std::int64_t kLeastLateness = 20'000'000;

std::int64_t steadyNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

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

void TelnetDoor::negotiate(std::int64_t deadline) {
  // Each frame is one write: it goes at once, not after the answer to the last one.
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sendRaw(codec_.open());
  while (!(typeSettled_ && windowSettled_)) {
    const std::int64_t left = deadline - steadyNow();
    if (left <= 0) break;
    pollfd ready{fd_, POLLIN, 0};
    const int count = poll(&ready, 1, static_cast<int>(left / 1'000'000) + 1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) onFailure_(errno);
    if (count == 0) continue;
    char bytes[kReadBlock];
    const ssize_t length = ::read(fd_, bytes, sizeof bytes);
    if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (length <= 0) onFailure_(length == 0 ? EIO : errno);
    TelnetInput input;
    codec_.feed({bytes, static_cast<std::size_t>(length)}, input);
    take(input);
    earlyKeys_ += input.data.substr(0, kMostEarlyKeys - std::min(kMostEarlyKeys, earlyKeys_.size()));
  }
  resized_ = false;  // the window told so far is the one the picture starts in
}

// What the caller told: the first terminal type counts, and the latest window.
void TelnetDoor::take(TelnetInput& input) {
  sendRaw(input.replies);
  if (input.terminalType && !typeSettled_) type_ = *input.terminalType;
  if (input.terminalType || input.terminalTypeRefused) typeSettled_ = true;
  if (input.windowSize) {
    window_ = *input.windowSize;
    resized_ = true;
  }
  if (input.windowSize || input.windowSizeRefused) windowSettled_ = true;
  const std::int64_t now = steadyNow();
  for (int answer = 0; answer < input.marksAnswered && !marks_.empty(); ++answer) {
    const Mark& mark = marks_.front();
    const std::int64_t roundTrip = now - mark.at;
    if (mark.frame <= kMostTimedFrame && (shortestRoundTrip_ < 0 || roundTrip < shortestRoundTrip_))
      shortestRoundTrip_ = roundTrip;
    taken_ = mark.sent;
    marks_.pop_front();
  }
}

std::string TelnetDoor::terminalName() const {
  const auto name = terminalNameOf(type_);
  return name && knownTerminal(*name) ? *name : std::string(kCallerDefaultTerminal);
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

std::string TelnetDoor::takeEarlyKeys() { return std::move(earlyKeys_); }

std::string_view TelnetDoor::filter(std::string_view read) {
  input_ = {};
  codec_.feed(read, input_);
  take(input_);
  return input_.data;
}

// Each frame in one write, with a timing mark after it for a caller that speaks
// telnet (a raw client would show the mark's bytes).
void TelnetDoor::send(std::string_view bytes) {
  std::string out = telnetEscaped(bytes);
  const std::string mark = marking_ && codec_.heard() ? codec_.mark() : std::string();
  out += mark;
  sendRaw(out);
  sent_ += out.size();
  if (!mark.empty()) marks_.push_back({sent_, steadyNow(), out.size()});
}

// What the caller has not taken, once its answers are late: answers that may still
// be on their way, as the quickest answer so far took, say nothing of the line.
// So a caller far away on a fast line gets every frame, and a slow line is never
// more than about two frames behind.
std::size_t TelnetDoor::waiting() {
  if (readsItself_) readWhatCame();
  const std::size_t queued = queuedOnLine(fd_);
  if (marks_.empty()) return queued;
  const std::int64_t age = steadyNow() - marks_.front().at;
  const auto ahead = static_cast<std::int64_t>(marks_.front().sent - taken_);
  if (age > kMarkPatienceNanoseconds + ahead * kSlowestLineNanosecondsPerByte) {
    marking_ = false;  // a client that does not answer them, against the protocol
    marks_.clear();
    return queued;
  }
  const bool late = shortestRoundTrip_ < 0 ||
                    age > shortestRoundTrip_ + std::max(kLeastLateness, shortestRoundTrip_ / 4);
  return late ? std::max(queued, static_cast<std::size_t>(sent_ - taken_)) : queued;
}

void TelnetDoor::readWhatCame() {
  for (;;) {
    char bytes[kReadBlock];
    const ssize_t length = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (length <= 0) onFailure_(length == 0 ? EIO : errno);
    TelnetInput input;
    codec_.feed({bytes, static_cast<std::size_t>(length)}, input);
    take(input);
  }
}

void TelnetDoor::sendRaw(std::string_view bytes) {
  if (!bytes.empty() && !writeAll(fd_, bytes)) onFailure_(errno);
}

void TelnetDoor::hangUp() {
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
