// What the machine was doing while a figure was taken: CPU figures are the
// machine's as much as the program's, so each says beside it the load average at
// its start and end, how busy the cores this run may use were, and the spinning
// processes the benchmark added.
#pragma once

#include <string>
#include <vector>

struct MachineSample {
  double load = -1;              // the one-minute load average
  std::vector<long long> busy;   // per usable core: ticks not idle
  std::vector<long long> total;  // and all its ticks
};

// The cores this process may run on.
int usableCores();
MachineSample sampleMachine();
// "load 0.42 to 0.61, 1.30 of 15 cores busy, no spinners"; empty when /proc could
// not tell.
std::string describeMachine(const MachineSample& start, const MachineSample& end, int spinners);
