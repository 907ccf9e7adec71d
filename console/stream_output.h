// Standard output that is not the console: the text of write and writeLine as bytes,
// each line end as CR LF, with the 80-column fit rule counted on this output. The
// text is held until flush, so what comes between two waits is one write.
#pragma once

#include <string>
#include <string_view>

#include "console/output_sink.h"

class StreamOutput {
 public:
  explicit StreamOutput(OutputSink& sink) : sink_(sink) {}
  void write(std::string_view text);
  void writeLine(std::string_view text);
  void flush();

 private:
  void append(std::string_view text);
  void lineEnd();

  OutputSink& sink_;
  int column_ = 1;
  std::string out_;
};
