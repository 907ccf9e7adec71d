// The in-process pieces: decoding keys, finding a frame's difference and reading a
// terminal's description. Prints the same table as the other benchmarks.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "advert/logo.h"
#include "advert/marquee.h"
#include "bench/bench_table.h"
#include "bench/plain_display.h"
#include "console/description/terminal_description.h"
#include "console/keys/key_decoder.h"
#include "console/screen/terminal_display.h"
#include "tests/harness/picture.h"

namespace {

struct NullSink final : OutputSink {
  void send(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

// A frame of the marquee, as the program draws it (the direct path) and through the
// general difference alone.
void MarqueeFrame(benchmark::State& state, bool direct) {
  NullSink sink;
  TerminalDisplay display(sink, describe("xterm-256color", nullptr, Charset::kUtf8), 25, 80);
  display.drawWindowsDirectly(direct);
  TextScreen screen;
  paintTitle(screen);
  for (const Ornament& ornament : kOrnaments) {
    screen.locate(kMarqueeRow, ornament.column);
    screen.setColor(ornament.color);
    screen.writeLine(std::string_view(&ornament.glyph, 1));
  }
  display.update(screen);
  const std::string padded = paddedMarqueeText();
  std::size_t frame = 0;
  screen.setColor(kMarqueeColor);
  for (auto _ : state) {
    screen.locate(kMarqueeRow, kMarqueeColumn);
    screen.writeLine(std::string_view(padded).substr(frame, kMarqueeWidth));
    display.update(screen);
    frame = (frame + 1) % (padded.size() - kMarqueeWidth);
  }
}
BENCHMARK_CAPTURE(MarqueeFrame, Direct, true);
BENCHMARK_CAPTURE(MarqueeFrame, GeneralDifference, false);

void TitleRepaint(benchmark::State& state) {
  NullSink sink;
  TerminalDisplay display(sink, describe("xterm-256color", nullptr, Charset::kUtf8), 25, 80);
  TextScreen screen;
  paintTitle(screen);
  for (auto _ : state) {
    display.invalidate();
    display.update(screen);
  }
}
BENCHMARK(TitleRepaint);

// What the start-up adds to find the terminal's profile: the description found,
// read and parsed, against the table by name alone.
void ProfileFromTheDescription(benchmark::State& state, const char* term) {
  for (auto _ : state) benchmark::DoNotOptimize(describe(term, nullptr, Charset::kUtf8));
}
BENCHMARK_CAPTURE(ProfileFromTheDescription, xterm_256color, "xterm-256color");
BENCHMARK_CAPTURE(ProfileFromTheDescription, screen_256color, "screen-256color");
BENCHMARK_CAPTURE(ProfileFromTheDescription, ansi, "ansi");
BENCHMARK_CAPTURE(ProfileFromTheDescription, vt52, "vt52");

void ProfileFromTheTable(benchmark::State& state) {
  const std::vector<std::string> none = {"/nonexistent-terminfo"};
  for (auto _ : state) benchmark::DoNotOptimize(describe("xterm-256color", nullptr, Charset::kUtf8, none));
}
BENCHMARK(ProfileFromTheTable);

void DecodeKeys(benchmark::State& state) {
  const std::string input = "abc\r\x1b[A\x1b[1;5D\x1b[24~\x1bOP\xC3\xA9\x1bx";
  KeyDecoder decoder(InputCharset::kUtf8);
  for (auto _ : state) {
    for (const char byte : input) benchmark::DoNotOptimize(decoder.feed(static_cast<std::uint8_t>(byte)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(DecodeKeys);

// Gathers each benchmark's repetitions and prints them as the benchmarks' one table:
// the median CPU time a call, and the least and the most.
class TableReporter final : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      Figure& figure = figure_[run.benchmark_name()];
      if (figure.order < 0) figure.order = static_cast<int>(figure_.size());
      if (run.error_occurred) figure.error = run.error_message;
      const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      figure.microseconds.push_back(seconds * 1e6);
      figure.calls = static_cast<double>(run.iterations);
    }
  }
  // False when some benchmark had no time.
  bool print() const {
    std::vector<std::pair<int, Row>> ordered;
    std::size_t repetitions = 0;
    for (const auto& [name, figure] : figure_) {
      repetitions = std::max(repetitions, figure.microseconds.size());
      std::vector<double> times = figure.microseconds;
      std::sort(times.begin(), times.end());
      const std::string figureName = name + ", CPU a call";
      if (!figure.error.empty() || times.empty() || times.front() <= 0)
        ordered.push_back({figure.order, unmeasured(figureName, figure.error.empty() ? "no time" : figure.error)});
      else
        ordered.push_back({figure.order,
                           {figureName, format("%.3f µs", times[times.size() / 2]),
                            format("%.3f", times.front()) + format(" to %.3f", times.back()) + " over " +
                                std::to_string(times.size()) + format(", %.0f calls each", figure.calls),
                            ""}});
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Row> rows;
    for (auto& [order, row] : ordered) rows.push_back(row);
    std::printf("In process, Google Benchmark: the median CPU time a call of %s.\n\n",
                counted(static_cast<long>(repetitions), "repetition").c_str());
    return !rows.empty() && printTable(rows);
  }

 private:
  struct Figure {
    int order = -1;  // as the benchmarks ran
    std::vector<double> microseconds;
    double calls = 0;  // a repetition
    std::string error;
  };
  std::map<std::string, Figure> figure_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.print() ? 0 : 1;
}
