/*
 * Gathers text in out_ while column_ tracks where the next byte lands, until flush hands it over.
 */
#include "console/screen/stream_output.h"

#include "console/text_screen.h"

namespace {
constexpr std::string_view kLineEnd = "\r\n";
}

void StreamOutput::write(std::string_view text) { append(text); }

void StreamOutput::writeLine(std::string_view text) {
  append(text);
  lineEnd();
}

void StreamOutput::flush() {
  if (out_.empty()) return;
  sink_.send(out_);
  out_.clear();
}

void StreamOutput::append(std::string_view text) {
  if (needsLineEndBefore(text.size(), column_)) lineEnd();
  for (const char byte : text) {
    // Checked before a byte, not after: a full row leaves column_ at 81, and writeLine then adds
    // one line end, not two.
    if (column_ > kScreenColumns) lineEnd();
    if (glyphs_)
      out_ += glyphBytes(*glyphs_, static_cast<std::uint8_t>(byte));
    else
      out_ += byte;
    ++column_;
  }
}

void StreamOutput::lineEnd() {
  out_ += kLineEnd;
  column_ = 1;
}
