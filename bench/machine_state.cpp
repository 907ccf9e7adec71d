/*
 * Reads the load average and per-core tick counters from /proc, then turns two such samples into
 * one line of text. Counters only grow in meaning as differences, so a sample is taken before and
 * after the run and describeMachine subtracts them. Both samples list cores in affinity order,
 * which lets them be matched by index.
 */
#include "bench/machine_state.h"

#include <cstdio>
#include <fstream>
#include <sched.h>
#include <sstream>

#include "bench/bench_table.h"

namespace {

std::vector<int> usableCoreNumbers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> numbers;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return numbers;
  for (int core = 0; core < CPU_SETSIZE; ++core)
    if (CPU_ISSET(static_cast<std::size_t>(core), &set)) numbers.push_back(core);
  return numbers;
}

}  // namespace

int usableCores() { return static_cast<int>(usableCoreNumbers().size()); }

MachineSample sampleMachine() {
  MachineSample sample;
  std::ifstream("/proc/loadavg") >> sample.load;
  const std::vector<int> cores = usableCoreNumbers();
  // -1 stays for a core whose line is absent or short, and describeMachine then gives no text.
  sample.busy.assign(cores.size(), -1);
  sample.total.assign(cores.size(), -1);
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    int core = -1;
    if (std::sscanf(line.c_str(), "cpu%d ", &core) != 1) continue;
    for (std::size_t i = 0; i < cores.size(); ++i) {
      if (cores[i] != core) continue;
      // user nice system idle iowait irq softirq steal: guest time is in user's.
      std::istringstream fields(line.substr(line.find(' ')));
      long long ticks[8] = {};
      for (long long& field : ticks) fields >> field;
      if (!fields) break;
      sample.total[i] = 0;
      for (const long long field : ticks) sample.total[i] += field;
      // Idle and iowait, fields 3 and 4, are the ticks that count as not busy.
      sample.busy[i] = sample.total[i] - ticks[3] - ticks[4];
    }
  }
  return sample;
}

std::string describeMachine(const MachineSample& start, const MachineSample& end, int spinners) {
  // An affinity call that failed leaves no cores, which ends here too.
  if (start.load < 0 || end.load < 0 || start.busy.size() != end.busy.size() || start.busy.empty()) return "";
  long long busy = 0;
  long long total = 0;
  for (std::size_t i = 0; i < start.busy.size(); ++i) {
    if (start.total[i] < 0 || end.total[i] < 0) return "";
    busy += end.busy[i] - start.busy[i];
    total += end.total[i] - start.total[i];
  }
  if (total <= 0) return "";
  // Busy share times cores: 130 busy of 1500 ticks on 15 cores gives 1.30.
  const double cores = static_cast<double>(start.busy.size());
  return format("load %.2f", start.load) + format(" to %.2f, ", end.load) +
         format("%.2f", cores * static_cast<double>(busy) / static_cast<double>(total)) +
         format(" of %.0f cores busy, ", cores) + counted(spinners, "spinner");
}
