// Figures the benchmarks take of a run: a percentile of samples, and what a
// process holds in memory, from /proc.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

double percentile(std::vector<double> values, double fraction);
// A field of /proc/PID/status (VmHWM in KiB, voluntary_ctxt_switches), or -1.
long statusNumber(pid_t pid, const std::string& field);
// The private dirty memory of a process in KiB: what it costs beside its sharers.
long privateDirtyKilobytes(pid_t pid);
