// The in-process pieces: decoding keys and finding a frame's difference.
#include <string>

#include <benchmark/benchmark.h>

#include "advert/logo.h"
#include "advert/marquee.h"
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
void ProfileFromTheDescription(benchmark::State& state) {
  const char* const kTerms[] = {"xterm-256color", "screen-256color", "ansi", "vt52"};
  const char* term = kTerms[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(describe(term, nullptr, Charset::kUtf8));
  state.SetLabel(term);
}
BENCHMARK(ProfileFromTheDescription)->DenseRange(0, 3);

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

}  // namespace

BENCHMARK_MAIN();
