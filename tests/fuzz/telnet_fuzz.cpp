// libFuzzer target for the telnet codec. The input's first byte says whether the
// program opened and sent timing marks, and where the rest is split in two; the codec must hand back the same whether
// fed whole or split, never more data than came, and replies bounded by what came: each command gets at most one
// answer, so a hostile caller cannot make the program talk on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/caller/telnet.h"

namespace {

constexpr std::size_t kMostReplyPerByte = 3;  // a three-byte command gets at most a command and a request
constexpr std::size_t kOpeningAllowance = 32;

// The codec keeps only its fixed state, so nothing the caller sends can grow it.
static_assert(sizeof(TelnetCodec) < 2048);

void check(bool condition) {
  if (!condition) std::abort();
}

bool same(const TelnetInput& a, const TelnetInput& b) {
  const bool windows =
      a.windowSize.has_value() == b.windowSize.has_value() &&
      (!a.windowSize || (a.windowSize->columns == b.windowSize->columns && a.windowSize->rows == b.windowSize->rows));
  return a.data == b.data && a.replies == b.replies && a.terminalType == b.terminalType && windows &&
         a.terminalTypeRefused == b.terminalTypeRefused && a.windowSizeRefused == b.windowSizeRefused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool opened = (data[0] & 0x80) != 0;
  const bool marked = (data[0] & 0x40) != 0;
  const std::size_t split = input.empty() ? 0 : (data[0] & 0x3F) % (input.size() + 1);

  TelnetCodec whole;
  TelnetCodec pieces;
  if (opened) check(whole.open() == pieces.open());
  for (int mark = 0; marked && mark < 3; ++mark) check(whole.mark() == pieces.mark());
  TelnetInput wholeInput;
  TelnetInput piecesInput;
  whole.feed(input, wholeInput);
  pieces.feed(input.substr(0, split), piecesInput);
  pieces.feed(input.substr(split), piecesInput);
  check(same(wholeInput, piecesInput));

  check(wholeInput.data.size() <= input.size());
  check(wholeInput.marksAnswered <= (marked ? 3 : 0) && whole.marksWaiting() >= 0);
  check(wholeInput.replies.size() <= kMostReplyPerByte * input.size() + kOpeningAllowance);
  if (wholeInput.terminalType) check(wholeInput.terminalType->size() <= telnet::kMaxSubnegotiation);
  if (const auto name = wholeInput.terminalType ? terminalNameOf(*wholeInput.terminalType) : std::nullopt)
    check(name->find('/') == std::string::npos && name->front() != '.');
  if (wholeInput.windowSize) check(wholeInput.windowSize->columns <= 0xFFFF && wholeInput.windowSize->rows <= 0xFFFF);

  return 0;
}
