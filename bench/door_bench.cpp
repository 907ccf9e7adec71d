// The door on a socket with many callers at once: the benchmark plays inetd on a
// loopback port (each connection becomes one program's standard input and output)
// and plays every caller, a telnet client that answers the negotiation and the
// timing marks, its screen in libvterm. Prints a line saying what it ran, then one
// table: the time from connection to the whole title, the frame interval, and the
// private memory of each program; a figure it cannot take says so and fails the run.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "advert/marquee.h"
#include "bench/bench_table.h"
#include "bench/process_figures.h"
#include "tests/harness/child_processes.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/telnet_caller.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int callers = 200;
  int seconds = 20;
};

// What a client in character mode answers, and its terminal type: ansi.
const std::string kAnswers =
    std::string("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x18\xFF\xFB\x1F", 18) +
    std::string("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 9) + std::string("\xFF\xFA\x18\x00", 4) + "ANSI\xFF\xF0";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "door_bench: %s\n", why.c_str());
  std::exit(1);
}

double milliseconds(SteadyClock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// One caller: its connection, the program that serves it, and what its screen shows.
struct Caller {
  int fd = -1;
  pid_t program = -1;
  SteadyClock::time_point connected;
  double titleMilliseconds = -1;
  std::u32string window;
  SteadyClock::time_point lastFrame;
  std::vector<double> intervals;
  std::unique_ptr<VtermScreen> screen = std::make_unique<VtermScreen>(25, 80);
  TelnetCallerParser telnet;

  // The telnet client's part: commands taken out, timing marks answered.
  void take(std::string_view bytes, SteadyClock::time_point when) {
    std::string shown;
    std::string answers;
    telnet.feed(bytes, shown, answers);
    if (!answers.empty() && ::send(fd, answers.data(), answers.size(), MSG_NOSIGNAL) < 0)
      fail("a caller's send failed");
    screen->feed(shown);
    if (titleMilliseconds < 0) {
      if (showsLogo(*screen) && showsLogoColours(*screen)) titleMilliseconds = milliseconds(when - connected);
      return;
    }
    const std::u32string now = screen->rowText(kMarqueeRow, kMarqueeColumn, kMarqueeColumn + kMarqueeWidth - 1);
    if (now == window) return;
    // Only frames that follow each other: the window moved by one column.
    if (!window.empty() && window.compare(1, kMarqueeWidth - 1, now, 0, kMarqueeWidth - 1) == 0)
      intervals.push_back(milliseconds(when - lastFrame));
    window = now;
    lastFrame = when;
  }
};

// Connects one caller and, as inetd does, starts the program on the accepted end.
void call(Caller& caller, int listener, int port) {
  caller.connected = SteadyClock::now();
  caller.fd = connectToLoopback(port);
  if (caller.fd < 0) fail("cannot connect");
  const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) fail("cannot accept");
  caller.program = fork();
  if (caller.program == 0) {
    dup2(accepted, STDIN_FILENO);
    dup2(accepted, STDOUT_FILENO);
    dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
    signal(SIGPIPE, SIG_DFL);
    execWith({programPath()}, {"LANG=C.UTF-8"});
  }
  close(accepted);
  caller.screen->setCodePage437(true);
  caller.screen->setBoldIsBright(true);
  if (::send(caller.fd, kAnswers.data(), kAnswers.size(), MSG_NOSIGNAL) < 0) fail("a caller's send failed");
}

// Reads what every caller gets for this long.
void pump(std::vector<Caller>& callers, std::chrono::milliseconds period) {
  std::vector<pollfd> ready(callers.size());
  const auto until = SteadyClock::now() + period;
  while (SteadyClock::now() < until) {
    for (std::size_t i = 0; i < callers.size(); ++i) ready[i] = {callers[i].fd, POLLIN, 0};
    if (poll(ready.data(), ready.size(), 5) <= 0) continue;
    const auto when = SteadyClock::now();
    for (std::size_t i = 0; i < callers.size(); ++i) {
      if ((ready[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[8192];
      const ssize_t length = ::read(callers[i].fd, buffer, sizeof buffer);
      if (length <= 0) fail("a caller's connection closed");
      callers[i].take({buffer, static_cast<std::size_t>(length)}, when);
    }
  }
}

void hangUp(std::vector<Caller>& callers) {
  for (Caller& caller : callers) close(caller.fd);
  for (Caller& caller : callers) waitpid(caller.program, nullptr, 0);
}

Options parse(int argc, char** argv) {
  Options options;
  if (const auto unknown = readOptions(argc, argv, {{"--callers", &options.callers}, {"--seconds", &options.seconds}}))
    fail("unknown option " + *unknown);
  options.callers = std::max(1, options.callers);
  options.seconds = std::max(1, options.seconds);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("One caller, then %d callers at once for %d s, each a telnet client with its screen in libvterm.\n\n",
              options.callers, options.seconds);
  int port = 0;
  const int listener = listenOnLoopback(512, port);
  if (listener < 0) fail("cannot listen on loopback");

  std::vector<Caller> alone(1);
  call(alone[0], listener, port);
  pump(alone, 2s);
  const double aloneTitle = alone[0].titleMilliseconds;
  hangUp(alone);

  std::vector<Caller> callers(static_cast<std::size_t>(options.callers));
  for (Caller& caller : callers) call(caller, listener, port);
  const auto started = SteadyClock::now();
  while (!std::all_of(callers.begin(), callers.end(), [](const Caller& c) { return c.window.size() > 0; })) {
    if (SteadyClock::now() - started > 30s) fail("not every caller got the marquee");
    pump(callers, 50ms);
  }
  std::vector<double> titles;
  for (Caller& caller : callers) {
    titles.push_back(caller.titleMilliseconds);
    caller.intervals.clear();
  }
  pump(callers, std::chrono::seconds(options.seconds));
  std::vector<double> intervals;
  long privateKilobytes = 0;
  bool everyMemory = true;  // each program's private memory was read
  for (const Caller& caller : callers) {
    intervals.insert(intervals.end(), caller.intervals.begin(), caller.intervals.end());
    const long kilobytes = privateDirtyKilobytes(caller.program);
    everyMemory = everyMemory && kilobytes > 0;
    privateKilobytes += kilobytes;
  }
  hangUp(callers);

  const std::string crowd = "door, " + std::to_string(options.callers) + " callers: ";
  std::vector<Row> rows;
  if (aloneTitle < 0)
    rows.push_back(unmeasured("door: connection to whole title, one caller", "the title was not seen in 2 s"));
  else
    rows.push_back({"door: connection to whole title, one caller", format("%.1f ms", aloneTitle), "", ""});
  rows.push_back({crowd + "connection to title, median", format("%.1f ms", percentile(titles, 0.5)), "", ""});
  rows.push_back({crowd + "connection to title, max", format("%.1f ms", percentile(titles, 1.0)), "", ""});
  if (intervals.empty())
    rows.push_back(unmeasured(crowd + "frame interval, 99th pct", "no frames followed"));
  else
    rows.push_back({crowd + "frame interval, 99th pct", format("%.1f ms", percentile(intervals, 0.99)),
                    format("%.0f frames", static_cast<double>(intervals.size())), "< 115 ms"});
  if (!everyMemory)
    rows.push_back(unmeasured(crowd + "private memory each", "/proc/PID/smaps_rollup did not tell"));
  else
    rows.push_back({crowd + "private memory each",
                    format("%.0f KiB", static_cast<double>(privateKilobytes) / options.callers), "", ""});
  return printTable(rows) ? 0 : 1;
}
