// The least a marquee frame can cost: wake from a sleep, poll the keyboard once and
// write one frame's bytes, nine times a second. The benchmark runs it beside the
// program as the floor of the CPU figure.
#include <ctime>
#include <poll.h>
#include <unistd.h>

int main() {
  constexpr char kFrame[] = "\x1b[52D\x1b[P\x1b[51C\x1b[@e";  // a typical shifted frame
  constexpr timespec kFrameTime{0, 110'000'000};
  for (;;) {
    nanosleep(&kFrameTime, nullptr);
    pollfd keyboard{STDIN_FILENO, POLLIN, 0};
    poll(&keyboard, 1, 0);
    if (write(STDOUT_FILENO, kFrame, sizeof kFrame - 1) < 0) return 1;
  }
}
