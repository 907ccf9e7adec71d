#include "console/program/program_console.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "console/board/drop_file.h"
#include "console/caller/telnet_door.h"
#include "console/description/terminal_description.h"
#include "console/keys/day_clock.h"
#include "console/keys/keyboard.h"
#include "console/screen/output_sink.h"
#include "console/screen/paced_sink.h"
#include "console/screen/screen_console.h"
#include "console/terminal/signals.h"
#include "console/terminal/terminal_mode.h"
#include "console/terminal/terminal_ownership.h"

namespace {

constexpr const char* kProgramName = "nightcisterns-ad";
constexpr int kFailureStatus = 1;
// The terminal type a caller gets when it names none that a description or the
// table knows, or none at all: PC-ANSI, what BBS callers' clients speak.
constexpr const char* kCallerDefaultTerminal = "ansi";
// The families a drop file chooses: its ANSI emulations get PC-ANSI in code page 437,
// its ASCII the picture's text alone, in ASCII.
constexpr const char* kDropFileGraphicsTerminal = "ansi-bbs";
constexpr const char* kDropFileTextTerminal = "dumb";

// What the start found, for the rest of the run.
struct ConsoleState {
  bool inputIsConsole = false;
  bool outputIsConsole = false;
  int inputFd = STDIN_FILENO;  // where the keys come from
  int terminalFd = -1;         // the terminal that shows the picture; -1: none
  int modeFd = -1;             // the terminal whose mode the program changed; -1: none
  termios savedMode{};
};

ConsoleState state;
bool ending = false;  // what the end draws goes out whole: no repaint follows it

// What is left of a drawing cut short by a stop or a resize waits for the repaint.
bool mayResumeDrawing() { return ending || !repaintRequested(); }

// Output or input that fails ends the program with the terminal given back and a
// message: a failure is never reported as success. No signal can cut the giving
// back short, and none is acted on after it: the failure is what ends the program.
[[noreturn]] void fail(const char* action, const char* what, int error) {
  giveBackOnFailure();
  const std::string message =
      std::string(kProgramName) + ": cannot " + action + " the " + what + ": " + std::strerror(error) + "\n";
  writeBeforeLeaving(STDERR_FILENO, message);
  std::_Exit(kFailureStatus);
}

[[noreturn]] void modeFailed(int error) { fail("set the mode of", "terminal", error); }

// A job in the background whose group is orphaned: no shell can ever bring it to
// the foreground, so waiting for the terminal would be for ever.
[[noreturn]] void outOfReach() {
  giveBackOnFailure();
  writeBeforeLeaving(STDERR_FILENO, std::string(kProgramName) +
                                        ": cannot wait for the terminal: no shell can bring this job back to the "
                                        "foreground\n");
  std::_Exit(kFailureStatus);
}

// The terminal held, or the program ends as the reason says.
void mustHold(Hold hold) {
  if (hold == Hold::kModeFailed) modeFailed(errno);
  if (hold == Hold::kOutOfReach) outOfReach();
}

[[noreturn]] void outputFailed(int fd, int error) {
  fail("write to", fd == STDOUT_FILENO && !state.outputIsConsole ? "standard output" : "terminal", error);
}

[[noreturn]] void inputFailed(const char* what, int error) { fail("read", what, error); }

[[noreturn]] void terminalInputFailed(int error) { inputFailed("terminal", error); }

// A caller's line that fails has hung up: the program ends at once, quietly, on
// the failure's path.
[[noreturn]] void callerGone(int /*error*/) {
  giveBackOnFailure();
  std::_Exit(EXIT_SUCCESS);
}

// Messages for the sysop never go to the caller: a standard error that is the
// caller's socket is put on /dev/null, unless it is the very descriptor the caller
// is read and written on.
void keepMessagesFromCaller(int callerFd) {
  if (callerFd == STDERR_FILENO) return;
  struct stat input {};
  struct stat error {};
  if (fstat(callerFd, &input) != 0 || fstat(STDERR_FILENO, &error) != 0) return;
  if (input.st_dev != error.st_dev || input.st_ino != error.st_ino) return;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0 && null != STDERR_FILENO) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
}

// What giving the terminal back sends, in the terminal's own strings.
TerminalRestore restoreFor(const TerminalProfile& profile) {
  return {profile.cursorAddress, profile.resetAttributes, profile.showCursor, profile.cancelsSequences};
}

// A description whose strings of the restore are too long to keep (a sysop's own)
// would leave the terminal with the cursor hidden or the colours set on a signal's
// way out: the program ends at the start instead, drawing nothing.
void mustFit(const TerminalRestore& restore) {
  if (restoreFits(restore)) return;
  writeBeforeLeaving(STDERR_FILENO, std::string(kProgramName) +
                                        ": cannot use the terminal's description: its cursor address, attribute "
                                        "reset or cursor-show is longer than " +
                                        std::to_string(kMostRestoreStringBytes) + " bytes\n");
  std::_Exit(kFailureStatus);
}

// A PC-ANSI terminal sends code page 437 bytes, whatever the locale says.
InputCharset keyCharsetFor(const TerminalProfile& profile, Charset locale) {
  const bool utf8 = profile.placesText ? profile.charset == Charset::kUtf8 : locale == Charset::kUtf8;
  return utf8 ? InputCharset::kUtf8 : InputCharset::kSingleBytes;
}

Charset localeCharset() {
  std::setlocale(LC_CTYPE, "");
  return charsetNamed(nl_langinfo(CODESET));
}

// The system's clock, whose sleeps end early for a continue or a resize.
class HeedingClock final : public Clock {
 public:
  std::int64_t nanosecondsSinceMidnight() override { return system_.nanosecondsSinceMidnight(); }
  std::int64_t steadyNanoseconds() override { return system_.steadyNanoseconds(); }
  void sleepNanoseconds(std::int64_t duration) override {
    if (duration <= 0) return;
    const timespec length = timespecOf(duration);
    waitHeedingSignals(nullptr, 0, &length);
  }

 private:
  SystemClock system_;
};

// The console of the program: one TextScreen, drawn on the terminal when there is
// one; the text goes to standard output instead when that is not the terminal, and
// to the terminal as plain text when it cannot place text.
class TerminalConsole final : public ScreenConsole {
 public:
  void start(const DropFile* dropFile);
  // A caller in line mode echoes what it types on its own screen, where the program
  // believes it blank: its clear is a real one, of the whole screen.
  void clear() override {
    ScreenConsole::clear();
    if (door_ && door_->echoesLocally()) drawAfresh();
  }
  KeyCode pollKey() override {
    serviceTerminal();
    if (keyboard_) return keyboard_->pollAfterLook();
    flush();  // the poll waits for redirected input
    return pollStream();
  }
  // While it waits, the picture stands whole on the terminal and the keyboard is
  // heard: keys typed now are kept with their times.
  void pause(float seconds) override {
    flush();
    if (!memoryGivenBack_) giveBackFreeMemory();
    const auto onWake = [] { console().serviceTerminal(Moment::kWhileWaiting); };
    if (listeningClock_)
      pauseOn(*listeningClock_, seconds, onWake);
    else
      pauseOn(clock_, seconds, onWake);
  }

  // The normal end: the cursor shown below the picture, colours reset, mode back.
  void finish() {
    ending = true;
    serviceTerminal();  // a drawing cut short still waits for its repaint
    finishDrawing();
    if (!giveBackAtTheEnd()) modeFailed(errno);
    if (door_) door_->hangUp();
  }

  static TerminalConsole& console();

 protected:
  void finishProgram() override { ::endProgram(); }
  void beforeDrawing() override {
    mustHold(holdTerminalToDraw());
    if (keyboard_) keyboard_->lookAgain();
  }
  void afterDrawing(int row, int column) override { noteDrawing(row, column); }

 private:
  // After a resize or a stop the terminal shows what the model holds, whole. A
  // caller's window changes are taken only between frames, so that however often it
  // tells them, the caller gets at most one repaint a frame.
  enum class Moment { kBetweenFrames, kWhileWaiting };
  void serviceTerminal(Moment moment = Moment::kBetweenFrames) {
    mustHold(holdTerminal());
    // Once a lone Escape waits the keyboard reads no more, and the caller's answers
    // to the marks must still be heard.
    if (door_ && !keyboard_->listening()) door_->readOnItsOwn();
    const bool betweenFrames = moment == Moment::kBetweenFrames;
    const bool callerRetyped = door_ && betweenFrames && door_->takeLateType() && useCallerType();
    const bool callerResized = door_ && betweenFrames && door_->takeResize();
    if (!takeRepaintRequest() && !callerResized && !callerRetyped) return;
    repaintAtItsSize();
  }
  // Out of the way of every frame's service, as is the new type's profile: their
  // locals would put what the service calls a kilobyte further down the stack.
  [[gnu::noinline]] void repaintAtItsSize() {
    int rows = 0;
    int columns = 0;
    if (door_)
      door_->windowSize(rows, columns);
    else
      terminalSize(state.terminalFd, rows, columns);
    repaint(rows, columns);
  }
  [[gnu::noinline]] bool useCallerType();
  // Before a poll waits for the rest of a key, the terminal sees what changed.
  static void beforeKeyWait() {
    console().serviceTerminal();
    console().flush();
  }
  KeyCode pollStream();
  TerminalProfile answerCaller(Charset charset);
  TerminalProfile findTerminal(Charset charset);
  TerminalProfile takeHandedLine(const DropFile& dropFile, Charset charset);
  void listen(InputCharset charset);
  void show(const TerminalProfile& profile, Charset charset, std::int64_t baud);
  OutputSink& atLineRate(OutputSink& line, LineGauge* gauge, std::int64_t baud, MayResume mayResume);

  // Once the title is out, the heap the description's parse and the title left free
  // goes back to the system instead of staying the program's, dirty, for the run.
  void giveBackFreeMemory() {
    memoryGivenBack_ = true;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }

  bool memoryGivenBack_ = false;
  HeedingClock clock_;
  std::optional<Keyboard> keyboard_;
  std::optional<ListeningClock> listeningClock_;
  std::optional<FdSink> terminalSink_;
  std::optional<FdSink> streamSink_;
  std::optional<TelnetDoor> door_;
  std::string callerTerminal_;  // the description the caller's picture is drawn for
  std::optional<FdGauge> lineGauge_;
  std::optional<PacedSink> pacedLine_;      // the line at a drop file's baud rate
  const char* dropFileTerminal_ = nullptr;  // the family a drop file chose, over TERM and a caller's type
};

TerminalConsole theConsole;

TerminalConsole& TerminalConsole::console() { return theConsole; }

// Redirected input: each poll waits for one byte, and its end ends the program.
// The terminal showing the picture is watched meanwhile: if it hangs up, the
// program ends instead of waiting on.
KeyCode TerminalConsole::pollStream() {
  for (;;) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {state.terminalFd, 0, 0}};
    const int count = waitHeedingSignals(watched, state.terminalFd >= 0 ? 2 : 1, nullptr);
    if (count < 0) {
      if (errno != EINTR) inputFailed("standard input", errno);
      serviceTerminal();
      continue;
    }
    if (watched[1].revents & (POLLHUP | POLLERR)) inputFailed("terminal", EIO);
    unsigned char byte = 0;
    const ssize_t length = ::read(STDIN_FILENO, &byte, 1);
    if (length == 1) return characterKey(byte);
    if (length == 0) ::endProgram();
    if (errno == EINTR || errno == EAGAIN) continue;
    inputFailed("standard input", errno);
  }
}

// A caller on a socket: the socket is its terminal both ways, spoken to in telnet,
// and the terminal type it tells chooses the description.
TerminalProfile TerminalConsole::answerCaller(Charset charset) {
  const std::int64_t start = clock_.steadyNanoseconds();
  keepMessagesFromCaller(STDIN_FILENO);
  state.inputIsConsole = true;
  state.outputIsConsole = true;
  state.terminalFd = STDIN_FILENO;
  std::signal(SIGPIPE, SIG_IGN);  // a hang-up is seen as a failed write instead
  door_.emplace(STDIN_FILENO, callerGone);
  door_->negotiate(start);
  if (dropFileTerminal_) {
    callerTerminal_ = dropFileTerminal_;
    return describe(dropFileTerminal_, nullptr, charset);
  }
  const std::optional<std::string> type = door_->callerType();
  std::optional<TerminalProfile> known = type ? describeKnown(*type, nullptr, charset) : std::nullopt;
  callerTerminal_ = known ? *type : kCallerDefaultTerminal;
  return known ? std::move(*known) : describe(kCallerDefaultTerminal, nullptr, charset);
}

// A terminal type that came after the picture began chooses the family as one in
// time would have: the picture is drawn again whole in the new family's bytes, its
// keys read in its charset, and the end gives the terminal back in its strings. A
// type whose terminal cannot place text leaves the picture as it is: the text
// stream cannot begin in the middle of the picture; so does one whose strings of the
// restore are too long to keep.
bool TerminalConsole::useCallerType() {
  // Until a type came, the picture was drawn for the default; a type nobody knows
  // keeps it.
  const std::optional<std::string> type = door_->callerType();
  if (dropFileTerminal_ || !type || *type == callerTerminal_) return false;
  const Charset charset = localeCharset();
  const std::optional<TerminalProfile> profile = describeKnown(*type, nullptr, charset);
  if (!profile || !profile->placesText || !restoreFits(restoreFor(*profile))) return false;
  callerTerminal_ = *type;
  giveBackIn(restoreFor(*profile));
  keyboard_->useCharset(keyCharsetFor(*profile, charset));
  int rows = 0;
  int columns = 0;
  door_->windowSize(rows, columns);
  showOn(*door_, *profile, rows, columns);
  return true;
}

// The terminal the picture is drawn on: standard output when it is one, else the
// controlling terminal; keys come from standard input, the terminal's or not.
TerminalProfile TerminalConsole::findTerminal(Charset charset) {
  state.terminalFd = state.outputIsConsole ? STDOUT_FILENO : ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  state.modeFd = state.inputIsConsole ? STDIN_FILENO : state.terminalFd;
  if (state.terminalFd >= 0) terminalSink_.emplace(state.terminalFd, outputFailed, mayResumeDrawing);
  if (dropFileTerminal_) return describe(dropFileTerminal_, nullptr, charset);
  return describe(std::getenv("TERM"), std::getenv("COLORTERM"), charset);
}

// The caller's line that BBS software handed over at a descriptor: the program reads
// and writes it there and leaves standard input and output alone. A telnet socket
// is spoken to as the BBS negotiated it; a serial line is the program's terminal.
TerminalProfile TerminalConsole::takeHandedLine(const DropFile& dropFile, Charset charset) {
  const int fd = dropFile.handle;
  state.inputIsConsole = true;
  state.outputIsConsole = true;
  state.inputFd = fd;
  state.terminalFd = fd;
  if (dropFile.line == CallerLine::kTelnet) {
    keepMessagesFromCaller(fd);
    std::signal(SIGPIPE, SIG_IGN);  // a hang-up is seen as a failed write instead
    door_.emplace(fd, callerGone, TelnetDoor::Negotiated::kByTheBoard);
  } else {
    state.modeFd = fd;
    terminalSink_.emplace(fd, outputFailed, mayResumeDrawing);
  }
  return describe(dropFileTerminal_, nullptr, charset);
}

// The one start: where the picture goes and the keys come from (the line a drop file
// names, a caller on standard input, or the terminal), the terminal taken, the
// keyboard heard, and the screen shown there.
void TerminalConsole::start(const DropFile* dropFile) {
  installSignalHandlers();
  const Charset locale = localeCharset();
  if (dropFile) dropFileTerminal_ = dropFile->graphics ? kDropFileGraphicsTerminal : kDropFileTextTerminal;
  // An ASCII caller gets ASCII, whatever the locale.
  const Charset charset = dropFile && !dropFile->graphics ? Charset::kAscii : locale;
  const TerminalProfile profile = dropFile && dropFile->line != CallerLine::kTerminal
                                      ? takeHandedLine(*dropFile, charset)
                                  : isCallerConnection(STDIN_FILENO, STDOUT_FILENO) ? answerCaller(charset)
                                                                                    : findTerminal(charset);
  // A terminal the program does not read keeps its signal keys: Ctrl+C still ends it.
  const bool modeFound = state.modeFd >= 0 && tcgetattr(state.modeFd, &state.savedMode) == 0;
  if (modeFound || state.terminalFd >= 0) {
    const TerminalRestore restore = restoreFor(profile);
    mustFit(restore);
    mustHold(takeTerminal(modeFound ? state.modeFd : -1, state.savedMode,
                          modeFound ? (state.inputIsConsole ? programMode : quietMode) : nullptr, state.terminalFd,
                          restore));
  }
  if (state.inputIsConsole) listen(keyCharsetFor(profile, charset));
  show(profile, charset, dropFile ? dropFile->baud : 0);
}

// Keys are read from standard input as they arrive; a caller's pass through the door.
void TerminalConsole::listen(InputCharset charset) {
  keyboard_.emplace(state.inputFd, charset, door_ ? callerGone : terminalInputFailed, beforeKeyWait);
  if (door_) {
    keyboard_->filterInput(*door_);
    keyboard_->arrive(door_->takeEarlyKeys());
  }
  listeningClock_.emplace(*keyboard_);
}

// The picture drawn on the terminal, or as text where it cannot be: to redirected
// output, or to a terminal that cannot place it. A line that can say how far behind
// it is paces the frames, and so does a drop file's baud rate.
void TerminalConsole::show(const TerminalProfile& profile, Charset charset, std::int64_t baud) {
  int rows = 0;
  int columns = 0;
  if (door_) {
    door_->windowSize(rows, columns);
    OutputSink& line = atLineRate(*door_, &*door_, baud, nullptr);
    if (profile.placesText)
      showOn(line, profile, rows, columns);
    else
      streamTo(line, charset);
    paceBy(pacedLine_ ? static_cast<LineGauge&>(*pacedLine_) : *door_);
    return;
  }
  if (!state.outputIsConsole) {
    streamTo(streamSink_.emplace(STDOUT_FILENO, outputFailed));
  } else if (!profile.placesText) {
    // In the locale's glyphs, or a drop file's ASCII.
    streamTo(atLineRate(streamSink_.emplace(state.terminalFd, outputFailed), nullptr, baud, nullptr), charset);
  }
  if (state.terminalFd < 0 || !profile.placesText) return;
  terminalSize(state.terminalFd, rows, columns);
  LineGauge* kernel = lineCountsOutput(state.terminalFd) ? &lineGauge_.emplace(state.terminalFd) : nullptr;
  showOn(atLineRate(*terminalSink_, kernel, baud, mayResumeDrawing), profile, rows, columns);
  if (pacedLine_)
    paceBy(*pacedLine_);
  else if (kernel)
    paceBy(*kernel);
}

// The line itself, or, at a drop file's baud rate, the line capped at that rate.
OutputSink& TerminalConsole::atLineRate(OutputSink& line, LineGauge* gauge, std::int64_t baud, MayResume mayResume) {
  if (baud <= 0) return line;
  return pacedLine_.emplace(line, gauge, baud, mayResume);
}

bool isClosed(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// A standard descriptor closed at the start would be taken by the first file the
// program opens, and the terminal opened as /dev/tty would be read as redirected
// input or written as redirected output. Each closed one is held on /dev/null; a
// closed standard input or output is then an error where the program uses it (not
// when a drop file hands it its line elsewhere), a closed standard error never.
struct ClosedAtStart {
  bool input = false;
  bool output = false;
};

ClosedAtStart holdClosedStandardDescriptors() {
  const bool closed[] = {isClosed(STDIN_FILENO), isClosed(STDOUT_FILENO), isClosed(STDERR_FILENO)};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (closed[fd]) ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);  // takes the lowest free: fd
  return {closed[STDIN_FILENO], closed[STDOUT_FILENO]};
}

// Before anything is touched: a drop file that cannot be used ends the program with
// a message, the terminal as it was.
[[noreturn]] void dropFileUnusable(const std::string& what) {
  writeAll(STDERR_FILENO, std::string(kProgramName) + ": " + what + "\n");
  std::_Exit(kFailureStatus);
}

// The line a drop file hands over must be what it says: a connected stream socket
// for a telnet caller, a terminal for a serial one.
void checkHandedLine(const DropFile& dropFile) {
  if (dropFile.line == CallerLine::kTerminal) return;
  const int fd = dropFile.handle;
  const std::string handle = "the drop file's handle " + std::to_string(fd);
  if (isClosed(fd)) dropFileUnusable(handle + " is not open");
  if (dropFile.line == CallerLine::kSerial) {
    if (isatty(fd) == 0) dropFileUnusable(handle + " is not a terminal, as a serial line (comm type 1) must be");
    return;
  }
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (!isCallerConnection(fd, fd) || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    dropFileUnusable(handle + " is not a connected stream socket, as a telnet caller's (comm type 2) must be");
}

}  // namespace

Console& startProgram(const char* dropFilePath) {
  const ClosedAtStart closed = holdClosedStandardDescriptors();
  DropFile dropFile;
  if (dropFilePath) {
    std::string problem;
    if (!readDropFile(dropFilePath, dropFile, problem))
      dropFileUnusable(std::string("the drop file ") + dropFilePath + " " + problem);
    checkHandedLine(dropFile);
  }
  if (dropFile.line == CallerLine::kTerminal) {
    if (closed.input) inputFailed("standard input", EBADF);
    if (closed.output) fail("write to", "standard output", EBADF);
  }
  state.inputIsConsole = isatty(STDIN_FILENO) != 0;
  state.outputIsConsole = isatty(STDOUT_FILENO) != 0;
  theConsole.start(dropFilePath ? &dropFile : nullptr);
  return theConsole;
}

void endProgram() {
  theConsole.finish();
  std::_Exit(EXIT_SUCCESS);
}
