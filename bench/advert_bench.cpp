// What users feel of the program, measured on the real program in pseudo-terminals
// while libvterm checks the picture: bytes a frame, CPU, pace, start-up, Escape,
// memory, and many instances at once. Prints a line saying what it ran, then one
// table; a figure it cannot take says so in its row and fails the run.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "advert/credit.h"
#include "advert/logo.h"
#include "advert/marquee.h"
#include "advert/sequence.h"
#include "bench/bench_table.h"
#include "bench/machine_state.h"
#include "bench/plain_display.h"
#include "bench/process_figures.h"
#include "console/description/glyphs.h"
#include "console/description/terminal_description.h"
#include "console/screen/screen_console.h"
#include "console/screen/terminal_display.h"
#include "tests/harness/picture.h"
#include "tests/harness/pty_session.h"
#include "tests/harness/scratch_folder.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFramesPerPass = static_cast<int>(MarqueeText.size()) + kMarqueeWidth;

struct Options {
  int seconds = 30;  // each repetition side by side, and the typing
  int repetitions = 5;
  int load = 0;  // processes spinning for the busy figures; 0: one a usable core
  int instances = 200;
  int scaleSeconds = 20;
  int escapeRuns = 20;
};

constexpr auto kCallgrindTime = 10s;

double maximum(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}
double milliseconds(SteadyClock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "advert_bench: %s\n", why.c_str());
  std::exit(1);
}

// ---- the picture, as libvterm shows it ----

const std::u32string& paddedText() {
  static const std::u32string text = [] {
    std::u32string padded(kMarqueeWidth, U' ');
    for (const char byte : MarqueeText) padded += unicodeOf(static_cast<std::uint8_t>(byte));
    return padded + std::u32string(kMarqueeWidth, U' ');
  }();
  return text;
}

bool showsTitle(const VtermScreen& screen) { return showsLogo(screen) && showsLogoColours(screen); }

bool showsOrnaments(const VtermScreen& screen) {
  for (const Ornament& ornament : kOrnaments) {
    const ShownCell cell = screen.cell(kMarqueeRow, ornament.column);
    if (cell.character != unicodeOf(static_cast<std::uint8_t>(ornament.glyph)) || cell.foreground != ornament.color)
      return false;
  }
  return true;
}

// Which frame of a pass the window shows (0-based), or -1 when it is blank: blank
// frames cannot be told apart. -2: the window shows no frame at all.
int shownFrame(const VtermScreen& screen, int after) {
  const std::u32string window = screen.rowText(kMarqueeRow, kMarqueeColumn, kMarqueeColumn + kMarqueeWidth - 1);
  if (window == std::u32string(kMarqueeWidth, U' ')) return -1;
  for (int column = kMarqueeColumn; column < kMarqueeColumn + kMarqueeWidth; ++column)
    if (screen.cell(kMarqueeRow, column).character != U' ' &&
        screen.cell(kMarqueeRow, column).foreground != kMarqueeColor)
      return -2;
  for (int step = 1; step <= kFramesPerPass; ++step) {
    const int frame = (after + step) % kFramesPerPass;
    if (paddedText().compare(static_cast<std::size_t>(frame), kMarqueeWidth, window) == 0) return frame;
  }
  return -2;
}

// ---- one instance in a terminal ----

// Follows one running program: every piece of output during the marquee is a
// frame; checks the picture after each and keeps the intervals between frames
// that follow each other.
struct Follower {
  std::unique_ptr<PtySession> session;
  bool titleSeen = false;
  SteadyClock::duration titleTime{};
  bool marquee = false;
  int lastFrame = -1;
  SteadyClock::time_point lastTime;
  std::vector<double> intervals;  // ms
  std::vector<double> frameBytes;
  std::size_t pendingBytes = 0;
  std::string wrong;

  explicit Follower(const ProgramOptions& options = {}) : session(std::make_unique<PtySession>(options)) {
    session->onOutput = [this](std::string_view bytes, SteadyClock::time_point when) { onOutput(bytes, when); };
  }

  void onOutput(std::string_view bytes, SteadyClock::time_point when) {
    const VtermScreen& screen = session->screen();
    if (!titleSeen && showsTitle(screen)) {
      titleSeen = true;
      titleTime = when - session->startTime();
    }
    if (!marquee) {
      marquee = titleSeen && showsOrnaments(screen);
      return;
    }
    pendingBytes += bytes.size();
    const int frame = shownFrame(screen, lastFrame < 0 ? 0 : lastFrame);
    if (frame == -2 || !showsTitle(screen) || !showsOrnaments(screen)) {
      if (wrong.empty()) wrong = "the terminal shows a wrong picture";
      return;
    }
    if (frame >= 0 && lastFrame >= 0 && frame == (lastFrame + 1) % kFramesPerPass) {
      intervals.push_back(milliseconds(when - lastTime));
      frameBytes.push_back(static_cast<double>(pendingBytes));
    }
    pendingBytes = 0;
    lastFrame = frame;
    lastTime = when;
  }
};

// How often a process has gone to sleep of its own accord.
long sleeps(pid_t pid) { return statusNumber(pid, "voluntary_ctxt_switches"); }

std::int64_t cpuNanoseconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  std::int64_t running = 0;
  stat >> running;
  return running;
}

void waitForMarquee(Follower& follower) {
  if (!follower.session->waitUntil([&](const VtermScreen&) { return follower.marquee; }, 5s))
    fail("the marquee never started");
}

// ---- the figures ----

// The program's own console, drawing the whole advertisement for one terminal
// family in process: what each wait sends.
class CountingConsole final : public ScreenConsole {
 public:
  explicit CountingConsole(const TerminalProfile& profile) : sink_(*this) {
    showOn(sink_, profile, kScreenRows, kScreenColumns);
  }
  KeyCode pollKey() override { return ++polls_ == kFramesPerPass + 2 ? kEscapeKey : kNoKey; }
  void pause(float) override {
    flush();
    ++pauses_;
  }
  // Per wait: the bytes and the writes sent before it.
  std::vector<std::size_t> bytes = std::vector<std::size_t>(1);
  std::vector<int> writes = std::vector<int>(1);

 protected:
  void finishProgram() override { throw Ended{}; }

 public:
  struct Ended {};

 private:
  struct Sink final : OutputSink {
    explicit Sink(CountingConsole& owner) : console(owner) {}
    void send(std::string_view sent) override {
      console.bytes.resize(static_cast<std::size_t>(console.pauses_) + 1);
      console.writes.resize(static_cast<std::size_t>(console.pauses_) + 1);
      console.bytes.back() += sent.size();
      ++console.writes.back();
    }
    CountingConsole& console;
  };
  Sink sink_;
  int polls_ = 0;
  int pauses_ = 0;
};

// Per terminal family, in process: the title's bytes and writes, and what a frame of
// a whole pass costs, against the plain difference that rewrites each changed span.
void measureFamilies(std::vector<Row>& rows) {
  struct Family {
    const char* name;
    const char* term;
  };
  // What each gets comes from its description: those without bce write every black cell.
  static constexpr Family kFamilies[] = {{"xterm", "xterm-256color"},
                                         {"screen/tmux", "screen-256color"},
                                         {"linux", "linux"},
                                         {"vt220", "vt220"},
                                         {"vt100", "vt100"},
                                         {"vt52", "vt52"},
                                         {"ansi", "ansi"},
                                         {"cons25/scoansi", "cons25"},
                                         {"ansi.sys/pcansi", "ansi.sys"}};
  for (const Family& family : kFamilies) {
    CountingConsole console(describe(family.term, nullptr, Charset::kUtf8));
    try {
      runAdvert(console);
    } catch (const CountingConsole::Ended&) {
    }
    std::vector<double> frameBytes;
    std::vector<double> frameWrites;
    for (std::size_t wait = 1; wait < static_cast<std::size_t>(kFramesPerPass) && wait < console.bytes.size(); ++wait) {
      frameBytes.push_back(static_cast<double>(console.bytes[wait]));
      frameWrites.push_back(static_cast<double>(console.writes[wait]));
    }
    const std::string name = family.name;
    const std::string frames = format("%.0f frames", static_cast<double>(frameBytes.size()));
    std::string why;
    if (frameBytes.size() + 1 < static_cast<std::size_t>(kFramesPerPass))
      why = "the pass drew " + frames + " of " + std::to_string(kFramesPerPass - 1);
    else if (console.bytes[0] == 0)
      why = "nothing was sent before the first wait";
    const Row familyRows[] = {
        {name + ": bytes a frame, median", format("%.0f", percentile(frameBytes, 0.5)), frames, "<= 24"},
        {name + ": bytes a frame, maximum", format("%.0f", maximum(frameBytes)), frames, ""},
        {name + ": writes a frame, maximum", format("%.0f", maximum(frameWrites)), frames, "1"},
        {name + ": title, bytes", format("%.0f", static_cast<double>(console.bytes[0])), "", ""},
        {name + ": title, writes", format("%.0f", static_cast<double>(console.writes[0])), "", "1"},
    };
    for (const Row& row : familyRows) rows.push_back(why.empty() ? row : unmeasured(row.figure, why));
  }
  // The plain difference on xterm, the baseline of the shipping one.
  PlainDisplay plain;
  TextScreen screen;
  screen.clear();
  for (const Ornament& ornament : kOrnaments) {
    screen.locate(kMarqueeRow, ornament.column);
    screen.setColor(ornament.color);
    screen.writeLine(std::string_view(&ornament.glyph, 1));
  }
  TextScreen before = screen;
  std::vector<double> baseline;
  const std::string padded = paddedMarqueeText();
  screen.setColor(kMarqueeColor);
  for (int frame = 0; frame < kFramesPerPass; ++frame) {
    screen.locate(kMarqueeRow, kMarqueeColumn);
    screen.writeLine(std::string_view(padded).substr(static_cast<std::size_t>(frame), kMarqueeWidth));
    baseline.push_back(static_cast<double>(plain.update(before, screen).size()));
    before = screen;
  }
  rows.push_back(
      {"plain difference: bytes a frame, median", format("%.0f", percentile(baseline, 0.5)), "baseline", ""});
}

// A spread of figures: the least and the most.
std::string spread(const std::vector<double>& values, const char* pattern) {
  if (values.empty()) return "";
  return format(pattern, *std::min_element(values.begin(), values.end())) + " to " + format(pattern, maximum(values));
}

bool allPositive(const std::vector<double>& values) {
  return !values.empty() && std::all_of(values.begin(), values.end(), [](double value) { return value > 0; });
}

// Processes that keep cores busy while they live: the busy machine.
class Load {
 public:
  explicit Load(int processes) {
    for (int i = 0; i < processes; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Load() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;
  int spinners() const { return static_cast<int>(pids_.size()); }

 private:
  std::vector<pid_t> pids_;
};

// The program, the same marquee written with ncurses and the bare loop, each in its
// own terminal with a reader draining it, measured over the same seconds; started
// in turn in a rotated order, once a repetition. CPU a frame above the loop's and as
// ratios to the loop and to the port: the program's pace follows the PC's clock,
// whose steps at some times of day give it a few frames more in the same seconds
// than the others' plain sleeps.
struct SideBySide {
  // CPU ns, and frames in those seconds
  std::vector<double> program, port, floor;
  std::vector<double> programFrames, portFrames, floorFrames;
  // KiB
  std::vector<double> programPeak, portPeak, floorPeak, programDirty, portDirty, floorDirty;
  std::string machine;  // what the machine was doing meanwhile
};

SideBySide measureSideBySide(const Options& options, int load, Follower* keep = nullptr) {
  SideBySide figures;
  const Load busy(load);
  const MachineSample machineStart = sampleMachine();
  for (int repetition = 0; repetition < options.repetitions; ++repetition) {
    std::unique_ptr<Follower> program;
    std::unique_ptr<PtySession> port;
    std::unique_ptr<PtySession> floorLoop;
    for (int turn = 0; turn < 3; ++turn) {
      switch ((repetition + turn) % 3) {
        case 0: program = std::make_unique<Follower>(); break;
        case 1: {
          ProgramOptions portOptions;
          portOptions.command = {NCURSES_MARQUEE_PATH};
          port = std::make_unique<PtySession>(portOptions);
          break;
        }
        default: {
          ProgramOptions floorOptions;
          floorOptions.command = {FRAME_FLOOR_PATH};
          floorLoop = std::make_unique<PtySession>(floorOptions);
          break;
        }
      }
    }
    waitForMarquee(*program);
    const auto settle = SteadyClock::now() + 2s;
    const auto drainAll = [&](SteadyClock::time_point until) {
      while (SteadyClock::now() < until) {
        program->session->drain(50ms);
        while (port->readAvailable()) {
        }
        while (floorLoop->readAvailable()) {
        }
      }
    };
    drainAll(settle);
    const pid_t pids[3] = {program->session->pid(), port->pid(), floorLoop->pid()};
    std::int64_t start[3];
    long startSleeps[3];
    for (int i = 0; i < 3; ++i) {
      start[i] = cpuNanoseconds(pids[i]);
      startSleeps[i] = sleeps(pids[i]);
    }
    program->intervals.clear();
    program->frameBytes.clear();
    drainAll(SteadyClock::now() + std::chrono::seconds(options.seconds));
    if (!program->wrong.empty()) fail(program->wrong);
    figures.program.push_back(static_cast<double>(cpuNanoseconds(pids[0]) - start[0]));
    figures.port.push_back(static_cast<double>(cpuNanoseconds(pids[1]) - start[1]));
    figures.floor.push_back(static_cast<double>(cpuNanoseconds(pids[2]) - start[2]));
    // Each sleeps once a frame, the program in its pause: the frames are counted as
    // sleeps (the program's and the loop's equal their writes; the port writes thrice).
    figures.programFrames.push_back(static_cast<double>(sleeps(pids[0]) - startSleeps[0]));
    figures.portFrames.push_back(static_cast<double>(sleeps(pids[1]) - startSleeps[1]));
    figures.floorFrames.push_back(static_cast<double>(sleeps(pids[2]) - startSleeps[2]));
    figures.programPeak.push_back(static_cast<double>(statusNumber(pids[0], "VmHWM")));
    figures.portPeak.push_back(static_cast<double>(statusNumber(pids[1], "VmHWM")));
    figures.floorPeak.push_back(static_cast<double>(statusNumber(pids[2], "VmHWM")));
    figures.programDirty.push_back(static_cast<double>(privateDirtyKilobytes(pids[0])));
    figures.portDirty.push_back(static_cast<double>(privateDirtyKilobytes(pids[1])));
    figures.floorDirty.push_back(static_cast<double>(privateDirtyKilobytes(pids[2])));
    if (keep && repetition == 0) {
      keep->intervals = program->intervals;
      keep->frameBytes = program->frameBytes;
      keep->titleSeen = program->titleSeen;
      keep->titleTime = program->titleTime;
    }
  }
  figures.machine = describeMachine(machineStart, sampleMachine(), busy.spinners());
  return figures;
}

// a[i] / b[i]: both are counts the caller has found positive.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> result;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) result.push_back(a[i] / b[i]);
  return result;
}

// Why the side by side figures cannot be told, or nothing.
std::string whyUnmeasured(const SideBySide& figures) {
  if (figures.machine.empty()) return "/proc/loadavg or /proc/stat did not tell the machine's state";
  for (const auto* cpu : {&figures.program, &figures.port, &figures.floor})
    if (!allPositive(*cpu)) return "no CPU time counted in /proc/PID/schedstat";
  for (const auto* frames : {&figures.programFrames, &figures.portFrames, &figures.floorFrames})
    if (!allPositive(*frames)) return "no sleeps counted in /proc/PID/status";
  return "";
}

void addCpuRows(const SideBySide& figures, const std::string& state, std::vector<Row>& rows) {
  struct CpuFigure {
    const char* figure;
    std::vector<double> values;
    const char* pattern;
    const char* unit;
    const char* target;
  };
  const std::string why = whyUnmeasured(figures);
  const std::vector<double> program = ratios(figures.program, figures.programFrames);
  const std::vector<double> port = ratios(figures.port, figures.portFrames);
  const std::vector<double> floorLoop = ratios(figures.floor, figures.floorFrames);
  std::vector<double> above;  // the wakeup's cost left out, in µs
  for (std::size_t i = 0; i < program.size() && i < floorLoop.size(); ++i)
    above.push_back((program[i] - floorLoop[i]) / 1e3);
  const auto microseconds = [](std::vector<double> nanoseconds) {
    for (double& value : nanoseconds) value /= 1e3;
    return nanoseconds;
  };
  const CpuFigure cpuFigures[] = {
      {"CPU a frame above the bare loop", above, "%.1f", " µs", ""},
      {"CPU a frame, program / bare loop", ratios(program, floorLoop), "%.2f", " x", "<= 1.25 x"},
      {"CPU a frame, program", microseconds(program), "%.1f", " µs", ""},
      {"CPU a frame, bare loop", microseconds(floorLoop), "%.1f", " µs", ""},
      {"CPU a frame, ncurses port / bare loop", ratios(port, floorLoop), "%.2f", " x", ""},
      {"CPU a frame, program / ncurses port", ratios(program, port), "%.2f", " x", ""},
      {"CPU in the same seconds, program / bare loop", ratios(figures.program, figures.floor), "%.2f", " x", ""},
      {"frames in the same seconds, program / bare loop", ratios(figures.programFrames, figures.floorFrames), "%.3f",
       " x", ""},
  };
  for (const CpuFigure& cpu : cpuFigures) {
    const std::string figure = std::string(cpu.figure) + " (" + state + ")";
    if (!why.empty()) {
      rows.push_back(unmeasured(figure, why));
      continue;
    }
    rows.push_back(
        {figure, format(cpu.pattern, percentile(cpu.values, 0.5)) + cpu.unit,
         spread(cpu.values, cpu.pattern) + " over " + std::to_string(cpu.values.size()) + "; " + figures.machine,
         cpu.target});
  }
}

void measureOneInstance(const Options& options, std::vector<Row>& rows) {
  Follower follower;  // the first repetition's frames
  const SideBySide found = measureSideBySide(options, 0, &follower);
  const SideBySide busy = measureSideBySide(options, options.load, nullptr);

  if (follower.frameBytes.empty())
    rows.push_back(unmeasured("bytes per frame at the terminal, median", "no frames followed"));
  else
    rows.push_back({"bytes per frame at the terminal, median", format("%.0f", percentile(follower.frameBytes, 0.5)),
                    format("%.0f frames", static_cast<double>(follower.frameBytes.size())), ""});
  addCpuRows(found, "as found", rows);
  addCpuRows(busy, "with spinners", rows);
  if (const std::string why = whyUnmeasured(found); !why.empty())
    rows.push_back(unmeasured("CPU time, program (as found), median", why));
  else
    rows.push_back({"CPU time, program (as found), median", format("%.1f ms", percentile(found.program, 0.5) / 1e6),
                    std::to_string(options.seconds) + " s each; " + found.machine, ""});
  const Row intervalRows[] = {
      {"frame interval, median", format("%.1f ms", percentile(follower.intervals, 0.5)), "", "100-111 ms"},
      {"frame interval, 95th percentile", format("%.1f ms", percentile(follower.intervals, 0.95)), "", "<= 113 ms"},
      {"frame interval, maximum", format("%.1f ms", maximum(follower.intervals)),
       format("%.0f frames", static_cast<double>(follower.intervals.size())), "<= 120 ms"},
  };
  for (const Row& row : intervalRows)
    rows.push_back(follower.intervals.empty() ? unmeasured(row.figure, "no frames followed") : row);
  if (!follower.titleSeen)
    rows.push_back(unmeasured("start to complete title", "the title was not seen"));
  else
    rows.push_back({"start to complete title", format("%.1f ms", milliseconds(follower.titleTime)), "", "<= 10 ms"});
  const auto addMemory = [&](const char* figure, const std::vector<double>& program, const std::vector<double>& port,
                             const std::vector<double>& floorLoop, const char* target) {
    if (!allPositive(program) || !allPositive(port) || !allPositive(floorLoop)) {
      rows.push_back(unmeasured(figure, "/proc/PID/status or smaps_rollup did not tell"));
      return;
    }
    const double mine = percentile(program, 0.5);
    const double peer = percentile(port, 0.5);
    rows.push_back({figure, format("%.0f KiB", mine),
                    format("%.2f x port", mine / peer) + format(" (port %.0f KiB", peer) +
                        format(", loop %.0f KiB)", percentile(floorLoop, 0.5)),
                    target});
  };
  addMemory("memory, peak resident (VmHWM)", found.programPeak, found.portPeak, found.floorPeak, "<= port");
  addMemory("memory, private dirty", found.programDirty, found.portDirty, found.floorDirty, "<= 228 KiB");
}

// Asks callgrind in the process to do `request` (-z, -d); what went wrong, or
// nothing. callgrind_control exits 0 whatever happens: only its "OK." tells.
std::string askCallgrind(const std::string& prefix, pid_t pid, const char* request) {
  const std::string command =
      "callgrind_control --vgdb-prefix=" + prefix + " " + request + " " + std::to_string(pid) + " 2>&1";
  FILE* answer = popen(command.c_str(), "r");
  if (!answer) return "cannot run callgrind_control";
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, answer)) said += buffer;
  const int status = pclose(answer);
  if (status != 0 || said.find("  OK.") == std::string::npos) {
    std::replace(said.begin(), said.end(), '\n', ' ');
    return std::string("callgrind_control ") + request + " said: " + said;
  }
  return "";
}

// Instructions a frame, counted by callgrind over the marquee's steady state: the same
// count on a busy machine as on an idle one. Valgrind runs with the program's bare
// environment, so it is told where to put its files, and callgrind_control where to
// find them, whatever TMPDIR says.
void measureInstructions(std::vector<Row>& rows) {
  constexpr const char* kFigure = "instructions a frame (callgrind)";
  constexpr const char* kValgrind = "/usr/bin/valgrind";
  if (access(kValgrind, X_OK) != 0 || std::system("command -v callgrind_control >/dev/null 2>&1") != 0) {
    rows.push_back(unmeasured(kFigure, "no valgrind"));
    return;
  }
  const ScratchFolder folder("advert-bench");
  const std::string out = folder.file("callgrind.out");
  const std::string prefix = folder.file("vgdb-pipe");
  ProgramOptions options;
  options.command = {kValgrind,
                     "--tool=callgrind",
                     "--log-file=" + folder.file("valgrind.log"),
                     "--vgdb-prefix=" + prefix,
                     "--callgrind-out-file=" + out,
                     programPath()};
  options.environment.push_back("TMPDIR=" + folder.path());
  Follower follower(options);
  if (!follower.session->waitUntil([&](const VtermScreen&) { return follower.marquee; }, 30s))
    fail("the marquee never started under callgrind");
  follower.session->drain(2s);
  const pid_t pid = follower.session->pid();
  if (const std::string why = askCallgrind(prefix, pid, "-z"); !why.empty()) {
    rows.push_back(unmeasured(kFigure, why));
    return;
  }
  int frames = 0;
  follower.session->onOutput = [&](std::string_view, SteadyClock::time_point) { ++frames; };
  follower.session->drain(kCallgrindTime);
  const std::string why = askCallgrind(prefix, pid, "-d");
  follower.session.reset();
  long long instructions = 0;
  std::ifstream dump(out + ".1");
  for (std::string line; std::getline(dump, line);)
    if (line.rfind("summary:", 0) == 0) instructions = std::stoll(line.substr(8));
  if (!why.empty())
    rows.push_back(unmeasured(kFigure, why));
  else if (instructions <= 0 || frames <= 0)
    rows.push_back(unmeasured(kFigure, "no summary in " + out + ".1 or no frames"));
  else
    rows.push_back({kFigure, format("%.0f", static_cast<double>(instructions) / frames),
                    format("%.0f frames", static_cast<double>(frames)), ""});
}

// The marquee's CPU while a key is typed every 100 ms: each key costs a wakeup.
void measureTypingCpu(const Options& options, std::vector<Row>& rows) {
  constexpr const char* kFigure = "CPU, a key typed every 100 ms";
  Follower follower;
  waitForMarquee(follower);
  const pid_t pid = follower.session->pid();
  const MachineSample machineStart = sampleMachine();
  const std::int64_t cpuStart = cpuNanoseconds(pid);
  const auto wallStart = SteadyClock::now();
  const auto until = wallStart + std::chrono::seconds(options.seconds);
  while (SteadyClock::now() < until) {
    follower.session->send("a");
    follower.session->drain(100ms);
  }
  const double wall = std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
  if (!follower.wrong.empty()) fail(follower.wrong);
  const std::int64_t cpu = cpuNanoseconds(pid) - cpuStart;
  const std::string machine = describeMachine(machineStart, sampleMachine(), 0);
  if (cpu <= 0 || machine.empty()) {
    rows.push_back(unmeasured(kFigure, "no CPU time counted, or /proc did not tell the machine's state"));
    return;
  }
  rows.push_back({kFigure, format("%.3f %% of a core", 100.0 * static_cast<double>(cpu) / (wall * 1e9)),
                  format("%.0f s; ", wall) + machine, ""});
}

void measureEscape(const Options& options, std::vector<Row>& rows) {
  std::mt19937 random(7);
  std::vector<double> latencies;
  for (int run = 0; run < options.escapeRuns; ++run) {
    Follower follower;
    waitForMarquee(follower);
    follower.session->drain(std::chrono::milliseconds(random() % 120));
    SteadyClock::time_point creditStart{};
    follower.session->onOutput = [&](std::string_view bytes, SteadyClock::time_point when) {
      if (creditStart == SteadyClock::time_point{} && bytes.find("\x1b[2J") != std::string_view::npos)
        creditStart = when;
    };
    const auto sent = SteadyClock::now();
    follower.session->send("\x1b");
    const auto status = follower.session->waitForExit(3s);
    if (!status || creditStart == SteadyClock::time_point{}) fail("Escape did not lead to the credit");
    if (!showsCredit(follower.session->screen())) fail("the credit is not on the screen");
    latencies.push_back(milliseconds(creditStart - sent));
  }
  rows.push_back({"Escape to the credit, median", format("%.1f ms", percentile(latencies, 0.5)),
                  format("%.0f runs", static_cast<double>(latencies.size())), ""});
  rows.push_back({"Escape to the credit, maximum", format("%.1f ms", maximum(latencies)), "", ""});
}

// The 99th percentile of one instance's frame intervals, the baseline of many's; or
// nothing when it followed no frames.
std::optional<double> aloneIntervalP99() {
  Follower alone;
  waitForMarquee(alone);
  alone.intervals.clear();
  alone.session->drain(5s);
  if (alone.intervals.empty()) return std::nullopt;
  return percentile(alone.intervals, 0.99);
}

void measureScale(const Options& options, std::vector<Row>& rows) {
  const std::optional<double> aloneP99 = aloneIntervalP99();
  std::vector<std::unique_ptr<Follower>> followers;
  for (int i = 0; i < options.instances; ++i) followers.push_back(std::make_unique<Follower>());
  std::vector<pollfd> ready(followers.size());
  const auto pump = [&](std::chrono::milliseconds period) {
    const auto until = SteadyClock::now() + period;
    while (SteadyClock::now() < until) {
      for (std::size_t i = 0; i < followers.size(); ++i) ready[i] = {followers[i]->session->masterFd(), POLLIN, 0};
      if (poll(ready.data(), ready.size(), 5) <= 0) continue;
      for (std::size_t i = 0; i < followers.size(); ++i)
        if (ready[i].revents & POLLIN) followers[i]->session->readAvailable();
    }
  };
  const auto started = SteadyClock::now();
  while (!std::all_of(followers.begin(), followers.end(), [](const auto& f) { return f->marquee; })) {
    if (SteadyClock::now() - started > 30s) fail("not every instance started its marquee");
    pump(50ms);
  }
  const MachineSample machineStart = sampleMachine();
  std::vector<std::int64_t> cpuStart;
  for (const auto& follower : followers) {
    follower->intervals.clear();
    cpuStart.push_back(cpuNanoseconds(follower->session->pid()));
  }
  const auto wallStart = SteadyClock::now();
  pump(std::chrono::seconds(options.scaleSeconds));
  const double wall = std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
  const std::string machine = describeMachine(machineStart, sampleMachine(), 0);
  std::vector<double> intervals;
  std::int64_t cpu = 0;
  for (std::size_t i = 0; i < followers.size(); ++i) {
    if (!followers[i]->wrong.empty()) fail("instance " + std::to_string(i) + ": " + followers[i]->wrong);
    intervals.insert(intervals.end(), followers[i]->intervals.begin(), followers[i]->intervals.end());
    cpu += cpuNanoseconds(followers[i]->session->pid()) - cpuStart[i];
  }
  const std::string count = std::to_string(options.instances);
  const std::string intervalFigure = count + " instances: frame interval, 99th percentile";
  if (intervals.empty() || !aloneP99)
    rows.push_back(unmeasured(intervalFigure, intervals.empty() ? "no frames followed" : "no frames followed alone"));
  else
    rows.push_back({intervalFigure, format("%.1f ms", percentile(intervals, 0.99)),
                    format("%.1f ms alone", *aloneP99) + format(", %.0f frames", static_cast<double>(intervals.size())),
                    "< 115 ms"});
  const std::string cpuFigure = count + " instances: total CPU";
  if (cpu <= 0 || machine.empty())
    rows.push_back(unmeasured(cpuFigure, "no CPU time counted, or /proc did not tell the machine's state"));
  else
    rows.push_back({cpuFigure, format("%.2f %% of a core", 100.0 * static_cast<double>(cpu) / (wall * 1e9)),
                    format("%.0f s; ", wall) + machine, ""});
}

Options parse(int argc, char** argv) {
  Options options;
  if (const auto unknown = readOptions(argc, argv,
                                       {{"--seconds", &options.seconds},
                                        {"--repetitions", &options.repetitions},
                                        {"--load", &options.load},
                                        {"--instances", &options.instances},
                                        {"--scale-seconds", &options.scaleSeconds},
                                        {"--escape-runs", &options.escapeRuns}}))
    fail("unknown option " + *unknown);
  options.seconds = std::max(1, options.seconds);
  options.repetitions = std::max(1, options.repetitions);
  if (options.load <= 0) options.load = usableCores();
  return options;
}

// What the run did, in a line above the table: its own options, so that the words
// beside the figures are the ones it ran with.
void printRun(const Options& options) {
  std::string run = counted(options.repetitions, "repetition") + " of " + std::to_string(options.seconds) +
                    " s side by side with the bare loop and the ncurses port, on the machine as found and again "
                    "beside " +
                    counted(options.load, "spinner") + "; callgrind over " +
                    std::to_string(std::chrono::seconds(kCallgrindTime).count()) + " s; a key every 100 ms for " +
                    std::to_string(options.seconds) + " s";
  if (options.escapeRuns > 0) run += "; Escape " + counted(options.escapeRuns, "time");
  if (options.instances > 0)
    run += "; " + counted(options.instances, "instance") + " for " + std::to_string(options.scaleSeconds) + " s";
  std::printf("%s.\n\n", run.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  printRun(options);
  std::vector<Row> rows;
  measureFamilies(rows);
  measureOneInstance(options, rows);
  measureInstructions(rows);
  measureTypingCpu(options, rows);
  if (options.escapeRuns > 0) measureEscape(options, rows);
  if (options.instances > 0) measureScale(options, rows);
  return printTable(rows) ? 0 : 1;
}
