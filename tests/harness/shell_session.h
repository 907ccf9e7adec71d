// An interactive shell (bash or dash) in a real pseudo-terminal, as a user meets
// it: command lines typed at its prompt, the screen read back through libvterm.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

#include "tests/harness/pty_pair.h"
#include "tests/harness/vterm_screen.h"

// What the shell shows when it waits for a command line.
constexpr std::string_view kShellPrompt = "ready> ";

class ShellSession {
 public:
  // `shell` is a path such as /bin/bash or /bin/dash; the built program is on its
  // PATH by its own name. The test becomes the reaper of the session's orphans, so
  // that it can read their status.
  explicit ShellSession(const std::string& shell);
  // Kills and reaps every process of the session, whatever the test left.
  ~ShellSession();
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;

  void type(std::string_view keys);
  // Types the line and Enter.
  void run(std::string_view line) { type(std::string(line) + "\r"); }
  // How many prompts the shell has shown; and waiting until it has shown `count`.
  int prompts() const;
  bool waitForPrompts(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads what comes until `done` holds or the time is up.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void drain(std::chrono::milliseconds period);
  // The process of the session running `name` (its first 15 characters, as the
  // kernel keeps them), waited for.
  std::optional<pid_t> findProcess(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether the process has ended (a zombie has).
  bool ended(pid_t pid) const;
  // The session's processes other than the shell, zombies not counted.
  std::vector<pid_t> others() const;
  // Waits for a process that became the test's (its parent ended) to end.
  std::optional<int> reapOrphan(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Stops and starts the terminal's output, as a stalled connection does.
  void stall(bool stalled);
  termios mode() const;
  // The terminal's name, for a command from outside the session (stty -F).
  std::string terminalName() const;

  const VtermScreen& screen() const { return screen_; }
  const std::string& output() const { return output_; }
  // Where the last prompt began in the output.
  std::size_t lastPrompt() const { return output_.rfind(kShellPrompt); }

 private:
  bool readSome(std::chrono::milliseconds wait);

  VtermScreen screen_;
  PtyPair terminal_;
  pid_t shell_ = -1;
  std::string output_;
};

// Whether the named shell is installed.
bool shellInstalled(const std::string& shell);
