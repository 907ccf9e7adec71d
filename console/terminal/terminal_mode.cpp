#include "console/terminal/terminal_mode.h"

#include <cstddef>
#include <sys/ioctl.h>

#include "console/text_screen.h"

namespace {

// The driver adds nothing to what the program writes: with output processing off,
// no CR goes in before a line feed (a cursor move to row 10 holds one), no tab is
// expanded, no case changed, no fill added. The program writes the line ends the
// description gives.
void sendAsWritten(termios& mode) { mode.c_oflag &= ~static_cast<tcflag_t>(OPOST); }

}  // namespace

termios programMode(const termios& found) {
  termios mode = found;
  sendAsWritten(mode);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

termios quietMode(const termios& found) {
  termios mode = found;
  sendAsWritten(mode);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  return mode;
}

bool sameSettings(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag)
    return false;
  for (std::size_t index = 0; index < NCCS; ++index)
    if (a.c_cc[index] != b.c_cc[index]) return false;
  return true;
}

bool keepsInputSettings(const termios& mode, const termios& remade) {
  if (mode.c_iflag != remade.c_iflag || mode.c_lflag != remade.c_lflag) return false;
  for (std::size_t index = 0; index < NCCS; ++index)
    if (mode.c_cc[index] != remade.c_cc[index]) return false;
  return true;
}

namespace {

// The bits of `now` that differ from `program` and that the recipe leaves as they are.
tcflag_t changedBits(tcflag_t program, tcflag_t now, tcflag_t remade) { return (now ^ program) & ~(now ^ remade); }

tcflag_t withBits(tcflag_t base, tcflag_t from, tcflag_t bits) { return (base & ~bits) | (from & bits); }

}  // namespace

termios withChanges(const termios& found, const termios& program, const termios& now, const termios& remade) {
  termios changed = found;
  changed.c_iflag = withBits(found.c_iflag, now.c_iflag, changedBits(program.c_iflag, now.c_iflag, remade.c_iflag));
  changed.c_oflag = withBits(found.c_oflag, now.c_oflag, changedBits(program.c_oflag, now.c_oflag, remade.c_oflag));
  changed.c_cflag = withBits(found.c_cflag, now.c_cflag, changedBits(program.c_cflag, now.c_cflag, remade.c_cflag));
  changed.c_lflag = withBits(found.c_lflag, now.c_lflag, changedBits(program.c_lflag, now.c_lflag, remade.c_lflag));
  for (std::size_t index = 0; index < NCCS; ++index)
    if (now.c_cc[index] != program.c_cc[index] && now.c_cc[index] == remade.c_cc[index])
      changed.c_cc[index] = now.c_cc[index];
  return changed;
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
