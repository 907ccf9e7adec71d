#include <string>

#include <gtest/gtest.h>

#include "console/screen/stream_output.h"

namespace {

struct StringSink final : OutputSink {
  void send(std::string_view bytes) override {
    text.append(bytes);
    ++writes;
  }
  std::string text;
  int writes = 0;
};

TEST(StreamOutput, LineEndsAreCrLf) {
  StringSink sink;
  StreamOutput stream(sink);
  stream.writeLine("");
  stream.write("ab");
  stream.writeLine("c");
  EXPECT_EQ(sink.writes, 0);  // held until the next wait
  stream.flush();
  EXPECT_EQ(sink.text, "\r\nabc\r\n");
  EXPECT_EQ(sink.writes, 1);
  stream.flush();
  EXPECT_EQ(sink.writes, 1);  // nothing new: nothing sent
}

TEST(StreamOutput, FitRuleCountsEightyColumns) {
  StringSink sink;
  StreamOutput stream(sink);
  stream.write(std::string(75, 'a'));
  stream.write("0123456789");  // does not fit in the 5 columns left: starts a new line
  stream.flush();
  EXPECT_EQ(sink.text, std::string(75, 'a') + "\r\n0123456789");
}

TEST(StreamOutput, LongTextFromColumnOneBreaksAfterColumnEighty) {
  StringSink sink;
  StreamOutput stream(sink);
  stream.writeLine(std::string(85, 'b'));
  stream.flush();
  EXPECT_EQ(sink.text, std::string(80, 'b') + "\r\n" + std::string(5, 'b') + "\r\n");
}

TEST(StreamOutput, TextEndingInColumnEightyThenLineEndIsOneLineEnd) {
  StringSink sink;
  StreamOutput stream(sink);
  stream.writeLine(std::string(80, 'c'));
  stream.flush();
  EXPECT_EQ(sink.text, std::string(80, 'c') + "\r\n");
}

TEST(StreamOutput, BytesGoOutAsTheyAre) {
  StringSink sink;
  StreamOutput stream(sink);
  stream.write("\xF9\xFA\xFD");
  stream.flush();
  EXPECT_EQ(sink.text, "\xF9\xFA\xFD");
}

}  // namespace
