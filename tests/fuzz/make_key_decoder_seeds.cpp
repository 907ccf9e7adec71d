// Writes the fuzzer's seed corpus: the real sequences of the terminals the decoder
// knows, in the fuzzer's input format, at once and with slow gaps.
#include <fstream>
#include <string>
#include <vector>

// Gaps before a byte, in milliseconds.
constexpr char kSlowGap = 10;
constexpr char kGraceGap = 40;  // longer than the grace time

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string e = "\x1b";
  const std::vector<std::string> sequences = {"a",
                                              "\r",
                                              "\x03",
                                              "\x7f",
                                              std::string(1, '\0'),
                                              e,
                                              e + e,
                                              e + "x",
                                              e + "O",
                                              e + e + "[A",
                                              e + e + "[15~",
                                              e + e + "Od",
                                              e + "[A",
                                              e + "OA",
                                              e + "[1~",
                                              e + "[3~",
                                              e + "[5;5~",
                                              e + "[1;5D",
                                              e + "[1;2P",
                                              e + "[15;2~",
                                              e + "[24;3~",
                                              e + "[[A",
                                              e + "[Z",
                                              e + "[a",
                                              e + "Od",
                                              e + "[2$",
                                              e + "[11^",
                                              e + "[23@",
                                              e + "O5P",
                                              e + "OM",
                                              e + "[<0;1;1M",
                                              e + "[200~",
                                              e + "[" + std::string(40, '1') + "~",
                                              "\xC3\xA9",
                                              "\xE2\x96\x91",
                                              "\xF0\x9F\x98\x80",
                                              "\xC2\xB2",
                                              e + "\xC3\xA9"};
  int index = 0;
  for (const std::string& sequence : sequences)
    for (const char charset : {'\0', '\1'}) {
      std::ofstream file(std::string(argv[1]) + "/seed" + std::to_string(index++), std::ios::binary);
      file << charset;
      for (const char byte : sequence) file << '\0' << byte;
      file << kGraceGap << 'z';  // the grace time passes, then a plain key
    }
  // The same keys with their bytes 10 ms apart, as a slow line delivers them.
  for (const std::string& sequence : sequences) {
    std::ofstream file(std::string(argv[1]) + "/seed" + std::to_string(index++), std::ios::binary);
    file << '\0';
    for (const char byte : sequence) file << kSlowGap << byte;
    file << kGraceGap << 'z';
  }
  return 0;
}
