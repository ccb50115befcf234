#pragma once
// The machine's 1-minute load average, for benchmarks whose figures mean
// something only beside the load they were taken at.

#include <fstream>

namespace qz::bench {

// The first field of /proc/loadavg; 0 where it cannot be read.
inline double one_minute_load() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

}  // namespace qz::bench
