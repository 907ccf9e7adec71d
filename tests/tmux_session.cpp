#include "tests/tmux_session.h"

#include "tests/harness/child_processes.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

bool TmuxSession::available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TmuxSession::TmuxSession(const std::string& program, const std::string& term, const std::string& locale)
    : scratch_("nightcisterns-tmux"), directory_(scratch_.path()) {
  std::ofstream(directory_ + "/tmux.conf") << "set -g status off\nset -g escape-time 10\nset -g history-limit 0\n";
  const std::string script = "stty -g > " + directory_ + "/before; env TERM=" + term + " LANG=" + locale +
                             " LC_ALL=" + locale + " " + program + "; echo EXIT=$?; stty -g > " + directory_ +
                             "/after.part && mv " + directory_ + "/after.part " + directory_ + "/after; sleep 600";
  tmux("-f " + directory_ + "/tmux.conf new-session -d -s advert -x 80 -y 25 " + shellQuoted(script));
  server_ = std::atoi(tmux("display -p -t advert '#{pid}'").c_str());
  pane_ = std::atoi(tmux("display -p -t advert '#{pane_pid}'").c_str());
}

// The server and the pane's processes are ended and reaped, not left to go in their
// own time: the server is a child of the test program, its subreaper, once it has
// made itself a daemon.
TmuxSession::~TmuxSession() {
  tmux("kill-server");
  endGroup(server_);      // with its helpers, such as utempter
  endGroup(pane_, true);  // the server's child, and ours once the server went
}

std::string TmuxSession::tmux(const std::string& arguments) {
  const std::string command = "tmux -S " + directory_ + "/socket " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  std::size_t length = 0;
  while ((length = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, length);
  pclose(pipe);
  return output;
}

std::unique_ptr<VtermScreen> TmuxSession::capture() {
  const std::string text = tmux("capture-pane -p -e -t advert");
  auto screen = std::make_unique<VtermScreen>(25, 80);
  // Each captured line is placed on its row; tmux carries the colours on from the
  // line before, as the cells hold them.
  std::string fed;
  int row = 1;
  fed += "\x1b[1;1H";
  for (const char c : text) {
    if (c != '\n') {
      fed += c;
    } else if (row < 25) {
      fed += "\x1b[" + std::to_string(++row) + ";1H";
    }
  }
  screen->feed(fed);
  return screen;
}

bool TmuxSession::waitUntil(const std::function<bool(const VtermScreen&)>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (done(*capture())) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

void TmuxSession::sendKeys(const std::string& keys) { tmux("send-keys -t advert " + keys); }

bool TmuxSession::cursorVisible() { return tmux("display -p -t advert '#{cursor_flag}'").rfind('1', 0) == 0; }

std::string TmuxSession::modeBefore() { return readFile(directory_ + "/before"); }

std::string TmuxSession::modeAfter(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (access((directory_ + "/after").c_str(), F_OK) != 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return readFile(directory_ + "/after");
}
