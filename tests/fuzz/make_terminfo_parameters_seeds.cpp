// Writes seeds for the parameter language's fuzz target into the folder given as
// the one argument: the first byte the parameter count, two numbers, then a
// capability string of the kinds descriptions hold.
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_terminfo_parameters_seeds FOLDER\n";
    return 2;
  }
  const char* const kCapabilities[] = {
      "\x1b[%i%p1%d;%p2%dH",
      "\x1bY%p1%' '%+%c%p2%' '%+%c",
      "\x1b=%p1%{32}%+%c%p2%{32}%+%c",
      "\x1b&a%p2%2dc%p1%2dY$<6>",
      "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
      "%?%p9%t\x1b(0%e\x1b(B%;\x1b[0%?%p6%t;1%;%?%p2%t;4%;%?%p1%p3%|%t;7%;m",
      "%p1%Pa%p2%PZ%gZ%ga%-%d %p1%:-5x %p2%#o %p1%l%d %p1%s",
      "\x1b[%i%i%p1%d;%p2%dr",
      "\x1b%!1\x1b[1m$<2>\x1b%!0",
  };
  int index = 0;
  for (const char* capability : kCapabilities) {
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(index++), std::ios::binary);
    out << '\x02' << std::string("\x13\x00\x00\x00\x0f\x00\x00\x00", 8) << capability;
  }
  return 0;
}
