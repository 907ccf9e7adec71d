// Writes seeds for the terminfo reader's fuzz target into the folder given as the
// one argument: a few installed descriptions of both formats, as they are, with
// extended parts whose tables hold fewer items than names (an absent or cancelled
// value) among them.
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_terminfo_reader_seeds FOLDER\n";
    return 2;
  }
  const char* const kEntries[] = {
      "x/xterm-256color", "s/screen-256color", "v/vt52",  "a/ansi",        "c/cons25",
      "d/dumb",           "l/linux",           "a/adm3a", "n/no+brackets", "s/screen.xterm-256color",
      "x/xterm-direct"};
  int written = 0;
  for (const char* entry : kEntries)
    for (const char* directory : {"/lib/terminfo/", "/usr/share/terminfo/"}) {
      std::ifstream in(std::string(directory) + entry, std::ios::binary);
      if (!in) continue;
      std::string name = entry;
      name = name.substr(name.find('/') + 1);
      std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary) << in.rdbuf();
      ++written;
      break;
    }
  return written > 0 ? 0 : 1;
}
