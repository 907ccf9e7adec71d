#include "console/text_console.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

#include "console/key_clock.h"
#include "console/key_decoder.h"
#include "console/output_sink.h"
#include "console/stream_output.h"
#include "console/terminal.h"
#include "console/terminal_display.h"

namespace {

constexpr const char* kProgramName = "nightcisterns-ad";
constexpr int kFailureStatus = 1;

ConsoleState state;

[[noreturn]] void outputFailed(int fd, int error);
[[noreturn]] void inputFailed(const char* what, int error);

constexpr int kNoByte = -1;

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
  KeyCode pollKey() override { return state.inputIsConsole ? pollTerminal() : pollStream(); }
  void pause(float seconds) override { ::pause(clock_, seconds); }
  void finishProgram() override { ::endProgram(); }

  void finish() {
    if (display_) display_->finish(screen_);
  }

 private:
  void show() {
    if (display_) display_->update(screen_);
  }
  KeyCode pollTerminal();
  KeyCode pollStream();

  SystemClock clock_;
  KeyDecoder decoder_{InputCharset::kUtf8};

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

// One byte from the terminal, waiting at most `waitMilliseconds`; kNoByte if none
// came. A terminal that hung up ends the program.
int readTerminalByte(int waitMilliseconds) {
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  const int count = poll(&ready, 1, waitMilliseconds);
  if (count < 0) {
    if (errno == EINTR) return kNoByte;
    inputFailed("terminal", errno);
  }
  if (count == 0) return kNoByte;
  if ((ready.revents & POLLIN) == 0) inputFailed("terminal", EIO);  // hung up
  unsigned char byte = 0;
  const ssize_t length = ::read(STDIN_FILENO, &byte, 1);
  if (length == 1) return byte;
  if (length < 0 && (errno == EINTR || errno == EAGAIN)) return kNoByte;
  inputFailed("terminal", length == 0 ? EIO : errno);
}

// Reads only the bytes of the key it takes: the rest stay waiting for the next
// poll, or for whatever reads the terminal after the program.
KeyCode TerminalConsole::pollTerminal() {
  for (;;) {
    DecodeResult result;
    if (!decoder_.pending()) {
      const int byte = readTerminalByte(0);
      if (byte == kNoByte) return kNoKey;
      result = decoder_.feed(static_cast<std::uint8_t>(byte));
    } else {
      const int byte = readTerminalByte(kEscapeGraceMilliseconds);
      result = byte == kNoByte ? decoder_.expire() : decoder_.feed(static_cast<std::uint8_t>(byte));
    }
    if (result.kind == DecodeResult::Kind::kKey) return result.key;
  }
}

// Redirected input: each poll waits for one byte; its end ends the program.
KeyCode TerminalConsole::pollStream() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t length = ::read(STDIN_FILENO, &byte, 1);
    if (length == 1) return characterKey(byte);
    if (length == 0) ::endProgram();
    if (errno != EINTR) inputFailed("standard input", errno);
  }
}

Charset localeCharset() {
  std::setlocale(LC_CTYPE, "");
  return charsetNamed(nl_langinfo(CODESET));
}

[[noreturn]] void inputFailed(const char* what, int error) {
  console.finish();
  restoreInputMode();
  const std::string message = std::string(kProgramName) + ": cannot read the " + what + ": " +
                              std::strerror(error) + "\n";
  writeAll(STDERR_FILENO, message);
  std::_Exit(kFailureStatus);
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
  const Charset charset = localeCharset();
  decoder_ = KeyDecoder(charset == Charset::kUtf8 ? InputCharset::kUtf8 : InputCharset::kSingleBytes);
  if (state.terminalFd >= 0) {
    int rows = 0;
    int columns = 0;
    terminalSize(state.terminalFd, rows, columns);
    terminalSink_.emplace(state.terminalFd, outputFailed);
    display_.emplace(*terminalSink_, profileFor(std::getenv("TERM"), std::getenv("COLORTERM"), charset), rows, columns);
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
