// Standard output that is not the console: the text of write and writeLine as bytes,
// each line end as CR LF, with the 80-column fit rule counted on this output. The
// text is held until flush, so what comes between two waits is one write. Given a
// charset (a terminal that cannot place text), each glyph goes out as that charset
// shows it; otherwise the bytes go as they are, code page 437.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/description/glyphs.h"
#include "console/screen/output_sink.h"

class StreamOutput {
 public:
  explicit StreamOutput(OutputSink& sink, std::optional<Charset> glyphs = std::nullopt)
      : sink_(sink), glyphs_(glyphs) {}
  void write(std::string_view text);
  void writeLine(std::string_view text);
  void flush();

 private:
  void append(std::string_view text);
  void lineEnd();

  OutputSink& sink_;
  std::optional<Charset> glyphs_;
  int column_ = 1;
  std::string out_;
};
