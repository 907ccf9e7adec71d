#include "tests/relay.h"

#include <algorithm>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/harness/telnet_caller.h"

namespace {

constexpr int kCallerLookMilliseconds = 10;  // how long the relay waits for its caller at a time
constexpr int kLookMilliseconds = 1;         // and then for either side
constexpr unsigned kJitterSeed = 2323;       // the same jitter every run
constexpr std::size_t kReadBytes = 4096;

}  // namespace

Relay::Relay(int doorPort, LineShape shape) : doorPort_(doorPort), shape_(shape) {
  listener_ = listenOnLoopback(1, port_);
  if (listener_ < 0) throw std::runtime_error("cannot listen on loopback");
  thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  stop_ = true;
  thread_.join();
  for (const int fd : {listener_, caller_, door_})
    if (fd >= 0) close(fd);
}

void Relay::run() {
  pollfd ready{listener_, POLLIN, 0};
  while (!stop_ && poll(&ready, 1, kCallerLookMilliseconds) <= 0) {
  }
  if (stop_) return;
  caller_ = accept(listener_, nullptr, nullptr);
  door_ = connectToLoopback(doorPort_);
  if (caller_ < 0 || door_ < 0) return;
  Direction up;
  up.from = caller_;
  up.to = door_;
  up.jitter = shape_.jitter;
  Direction down;
  down.from = door_;
  down.to = caller_;
  down.bytesPerSecond = shape_.bytesPerSecond;
  std::minstd_rand random(kJitterSeed);
  while (!stop_ && !(up.shutDown && down.shutDown)) {
    pollfd watched[2] = {{up.from, static_cast<short>(up.ended ? 0 : POLLIN), 0},
                         {down.from, static_cast<short>(down.ended ? 0 : POLLIN), 0}};
    poll(watched, 2, kLookMilliseconds);
    for (Direction* direction : {&up, &down}) {
      const pollfd& watch = direction == &up ? watched[0] : watched[1];
      if (watch.revents & (POLLIN | POLLHUP | POLLERR)) take(*direction, random);
      deliver(*direction);
    }
  }
}

void Relay::take(Direction& direction, std::minstd_rand& random) {
  char buffer[kReadBytes];
  const ssize_t length = ::read(direction.from, buffer, sizeof buffer);
  if (length <= 0) {
    direction.ended = true;
    return;
  }
  const auto spread = direction.jitter.count();
  const auto jitter = std::chrono::milliseconds(
      spread > 0 ? static_cast<long>(random() % static_cast<unsigned long>(2 * spread + 1)) - spread : 0);
  auto due = Clock::now() + shape_.roundTrip / 2 + jitter;
  if (!direction.queue.empty()) due = std::max(due, direction.queue.back().due);
  direction.queue.push_back({due, std::string(buffer, static_cast<std::size_t>(length))});
}

void Relay::deliver(Direction& direction) {
  const auto now = Clock::now();
  while (!direction.queue.empty() && direction.queue.front().due <= now) {
    Chunk& chunk = direction.queue.front();
    std::size_t allowed = chunk.bytes.size();
    if (direction.bytesPerSecond > 0) {
      // A byte at a time: a line that was idle carries no more than its rate after.
      const auto perByte =
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / direction.bytesPerSecond));
      direction.nextByte = std::max(direction.nextByte, chunk.due);
      if (direction.nextByte > now) break;
      allowed = std::min<std::size_t>(allowed, 1 + static_cast<std::size_t>((now - direction.nextByte) / perByte));
      direction.nextByte += perByte * static_cast<Clock::rep>(allowed);
    }
    const ssize_t sent = ::send(direction.to, chunk.bytes.data(), allowed, MSG_NOSIGNAL);
    if (sent <= 0) {
      direction.queue.clear();
      break;
    }
    chunk.bytes.erase(0, static_cast<std::size_t>(sent));
    if (chunk.bytes.empty()) direction.queue.pop_front();
  }
  if (direction.to == caller_) mostWaiting_ = std::max(mostWaiting_.load(), waitingToGo(direction, now));
  if (direction.ended && direction.queue.empty() && !direction.shutDown) {
    shutdown(direction.to, SHUT_WR);
    direction.shutDown = true;
  }
}

std::size_t Relay::waitingToGo(const Direction& direction, Clock::time_point now) {
  std::size_t waiting = 0;
  for (const Chunk& chunk : direction.queue) {
    if (chunk.due > now) break;  // still on its way: the line keeps the order
    waiting += chunk.bytes.size();
  }
  return waiting;
}
