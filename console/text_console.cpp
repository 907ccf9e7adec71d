#include "console/text_console.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <optional>
#include <unistd.h>

#include "console/output_sink.h"
#include "console/stream_output.h"
#include "console/terminal.h"
#include "console/terminal_display.h"

namespace {

constexpr const char* kProgramName = "nightcisterns-ad";
constexpr int kFailureStatus = 1;

ConsoleState state;

[[noreturn]] void outputFailed(int fd, int error);

// The console of the program: one TextScreen, drawn on the terminal when there is
// one; the text goes to standard output instead when that is not the terminal.
class TerminalConsole final : public Console {
 public:
  void start();
  void clear() override {
    screen_.clear();
    show();
  }
  void setColor(ColorIndex color) override {
    screen_.setColor(color);
    show();
  }
  void locate(int row, int column) override {
    screen_.locate(row, column);
    show();
  }
  void write(std::string_view text) override {
    if (stream_) {
      stream_->write(text);
      return;
    }
    screen_.write(text);
    show();
  }
  void writeLine(std::string_view text) override {
    if (stream_) {
      stream_->writeLine(text);
      return;
    }
    screen_.writeLine(text);
    show();
  }
  [[noreturn]] void endProgram() override { ::endProgram(); }

  void finish() {
    if (display_) display_->finish(screen_);
  }

 private:
  void show() {
    if (display_) display_->update(screen_);
  }

  TextScreen screen_;
  std::optional<FdSink> terminalSink_;
  std::optional<FdSink> streamSink_;
  std::optional<TerminalDisplay> display_;
  std::optional<StreamOutput> stream_;
};

TerminalConsole console;

void restoreInputMode() {
  if (state.modeSaved) setInputMode(state.modeFd, state.savedMode);
}

[[noreturn]] void outputFailed(int fd, int error) {
  restoreInputMode();
  const char* what = fd == STDOUT_FILENO ? "standard output" : "terminal";
  std::string message = std::string(kProgramName) + ": cannot write to the " + what + ": " +
                        std::strerror(error) + "\n";
  writeAll(STDERR_FILENO, message);
  std::_Exit(kFailureStatus);
}

Charset localeCharset() {
  std::setlocale(LC_CTYPE, "");
  return charsetNamed(nl_langinfo(CODESET));
}

void TerminalConsole::start() {
  if (state.outputIsConsole) {
    state.terminalFd = STDOUT_FILENO;
  } else {
    state.terminalFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    streamSink_.emplace(STDOUT_FILENO, outputFailed);
    stream_.emplace(*streamSink_);
  }
  state.modeFd = state.inputIsConsole ? STDIN_FILENO : state.terminalFd;
  if (state.modeFd >= 0 && tcgetattr(state.modeFd, &state.savedMode) == 0) {
    state.modeSaved = true;
    setInputMode(state.modeFd, programInputMode(state.savedMode));
  }
  if (state.terminalFd >= 0) {
    int rows = 0;
    int columns = 0;
    terminalSize(state.terminalFd, rows, columns);
    terminalSink_.emplace(state.terminalFd, outputFailed);
    display_.emplace(*terminalSink_, profileFor(std::getenv("TERM"), std::getenv("COLORTERM"), localeCharset()),
                     rows, columns);
  }
}

}  // namespace

Console& startProgram() {
  state.inputIsConsole = isatty(STDIN_FILENO) != 0;
  state.outputIsConsole = isatty(STDOUT_FILENO) != 0;
  console.start();
  return console;
}

void endProgram() {
  console.finish();
  restoreInputMode();
  std::_Exit(EXIT_SUCCESS);
}
