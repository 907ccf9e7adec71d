// The installed program inside tmux, a real multiplexer: driven with send-keys and
// read with capture-pane, colours included, through libvterm.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

#include "tests/harness/scratch_folder.h"
#include "tests/harness/vterm_screen.h"

class TmuxSession {
 public:
  // Runs the program with this TERM and locale in an 80 x 25 pane.
  TmuxSession(const std::string& program, const std::string& term, const std::string& locale);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool available();

  // The pane as libvterm reads capture-pane's text and colours.
  std::unique_ptr<VtermScreen> capture();
  bool waitUntil(const std::function<bool(const VtermScreen&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(5));
  void sendKeys(const std::string& keys);
  bool cursorVisible();
  // The terminal's settings before the program and after it (stty -g), once it ended.
  std::string modeBefore();
  std::string modeAfter(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  std::string tmux(const std::string& arguments);

  ScratchFolder scratch_;
  std::string directory_;
  pid_t server_ = -1;
  pid_t pane_ = -1;
};
