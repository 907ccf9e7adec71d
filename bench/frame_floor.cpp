// The least a marquee frame can cost: wake from a sleep, poll the keyboard once and
// write one frame's bytes, nine times a second. The benchmark runs it beside the
// program as the floor of the CPU figure.
#include <ctime>
#include <poll.h>
#include <unistd.h>

int main() {
  // A typical frame: back to the window's start, then its 52 cells.
  constexpr char kFrame[] = "\x1b[51Dowlanterns - co.sysop \xC2\xB7 Quillfen [zof] - a one hund";
  constexpr timespec kFrameTime{0, 110'000'000};
  for (;;) {
    nanosleep(&kFrameTime, nullptr);
    pollfd keyboard{STDIN_FILENO, POLLIN, 0};
    poll(&keyboard, 1, 0);
    if (write(STDOUT_FILENO, kFrame, sizeof kFrame - 1) < 0) return 1;
  }
}
