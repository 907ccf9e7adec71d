// The drawing half of the program's console: the TextScreen, shown on a terminal,
// with the text of write and writeLine going to a stream instead when output is
// redirected. What the operations change is held until the next wait and then goes
// out at once, so the terminal shows each picture whole, in one write.
#pragma once

#include <optional>

#include "console/console.h"
#include "console/screen/stream_output.h"
#include "console/screen/terminal_display.h"
#include "console/terminal/line_gauge.h"

class ScreenConsole : public Console {
 public:
  void clear() override { screen_.clear(); }
  void setColor(ColorIndex color) override { screen_.setColor(color); }
  void locate(int row, int column) override { screen_.locate(row, column); }
  void write(std::string_view text) override;
  void writeLine(std::string_view text) override;

  void showOn(OutputSink& sink, const TerminalProfile& profile, int rows, int columns) {
    display_.emplace(sink, profile, rows, columns);
  }
  void streamTo(OutputSink& sink, std::optional<Charset> glyphs = std::nullopt) { stream_.emplace(sink, glyphs); }
  // From now on a frame waits while the line has not taken what went before: what
  // changes meanwhile stays in the model and goes out whole once the line is free.
  void paceBy(LineGauge& gauge) { gauge_ = &gauge; }

  // Sends what changed since the last wait: called before every wait and at the end.
  void flush();
  // The terminal has a new size, or lost what it showed: it is repainted whole, now.
  void repaint(int rows, int columns);
  // The terminal may show what the program did not draw: the next drawing erases it
  // whole and draws every cell the model holds.
  void drawAfresh() {
    if (display_) display_->invalidate();
  }
  // At the end: what is held goes out, the line free or not, then the cursor is
  // shown below the picture.
  void finishDrawing();

  const TextScreen& screen() const { return screen_; }

 protected:
  // Runs before anything goes to the terminal; then, as the drawing goes out, with
  // the cursor's place there once it is out.
  virtual void beforeDrawing() {}
  virtual void afterDrawing(int /*row*/, int /*column*/) {}

 private:
  TextScreen screen_;
  std::optional<TerminalDisplay> display_;
  std::optional<StreamOutput> stream_;
  LineGauge* gauge_ = nullptr;
  bool finishing_ = false;
};
