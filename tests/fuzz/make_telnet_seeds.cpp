// Writes the telnet fuzzer's seeds: what real clients (Debian's telnet, PuTTY) answer
// to the program's opening, the subnegotiations and timing marks, each after a
// control byte (opened, marks sent, split point).
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out += static_cast<char>(value);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  constexpr int kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253, kDont = 254;
  const std::string answers = bytes({kIac, kDo,  1,     kIac, kDo,  3,   kIac, kDo, 0,  kIac, kWill, 0,    kIac, kWill,
                                     24,   kIac, kWill, 31,   kIac, kSb, 31,   0,   80, 0,    25,    kIac, kSe});
  // PuTTY's first words, before it has heard the program.
  const std::string putty = bytes(
      {kIac, kWill, 31, kIac, kWill, 32, kIac, kWill, 24, kIac, kWill, 39, kIac, kDo, 1, kIac, kWill, 3, kIac, kDo, 3});
  const std::string markAnswers = bytes({kIac, kWill, 6, kIac, kWont, 6});
  const std::vector<std::string> seeds = {
      answers,
      putty + bytes({kIac, kDo, 0, kIac, kWill, 0, kIac, kSb, 31, 0, 80, 0, 25, kIac, kSe, kIac, kSb, 24, 0}) + "ANSI" +
          bytes({kIac, kSe, kIac, kWill, 36}) + markAnswers,
      answers + bytes({kIac, kSb, 24, 0}) + "XTERM-256COLOR" + bytes({kIac, kSe}) + "\x1b",
      bytes({kIac, kWont, 24, kIac, kWont, 31, kIac, kDont, 0, kIac, kDont, 1}) + "abc\r\n\r",
      bytes({kIac, kSb, 31, 0, 255, 255, 1, 0, kIac, kSe, kIac, kIac, 13, 0}),
      bytes({kIac, kWill, 5, kIac, kDo, 24, kIac, 244, kIac, 243, kIac, 246, kIac, kSb, 24, 0}) + "ansi" +
          bytes({kIac, kWill, 1}),
  };
  int number = 0;
  for (const std::string& seed : seeds)
    for (const char control : {'\x80', '\xC5', '\x00'})
      std::ofstream(std::string(argv[1]) + "/seed-" + std::to_string(number++), std::ios::binary) << control << seed;
  return 0;
}
