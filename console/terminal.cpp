#include "console/terminal.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/text_screen.h"

termios programInputMode(const termios& found) {
  termios mode = found;
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

bool setInputMode(int fd, const termios& mode) {
  while (tcsetattr(fd, TCSADRAIN, &mode) != 0)
    if (errno != EINTR) return false;
  return true;
}

void terminalSize(int fd, int& rows, int& columns) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  } else {
    rows = kScreenRows;
    columns = kScreenColumns;
  }
}
