#include "console/screen/screen_console.h"

#include <algorithm>

void ScreenConsole::write(std::string_view text) {
  if (stream_)
    stream_->write(text);
  else
    screen_.write(text);
}

void ScreenConsole::writeLine(std::string_view text) {
  if (stream_)
    stream_->writeLine(text);
  else
    screen_.writeLine(text);
}

void ScreenConsole::flush() {
  beforeDrawing();
  if (stream_) stream_->flush();
  if (!display_) return;
  if (gauge_ && !finishing_ && gauge_->waiting() > kMostBytesAhead) return;  // the line is busy
  // Noted first: a way out while the drawing goes out leaves the cursor below it.
  afterDrawing(std::clamp(screen_.cursorRow(), 1, std::max(display_->rows(), 1)),
               std::clamp(screen_.cursorColumn(), 1, std::clamp(display_->columns(), 1, kScreenColumns)));
  display_->update(screen_);
}

void ScreenConsole::repaint(int rows, int columns) {
  if (!display_) return;
  display_->resize(rows, columns);
  flush();
}

void ScreenConsole::finishDrawing() {
  finishing_ = true;
  flush();
  if (display_) display_->finish(screen_);
}
