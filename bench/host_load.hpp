#pragma once
// The host's 1-minute load average, which a benchmark on this shared
// machine reports beside its figure: a ratio means little without it.

#include <fstream>

namespace qz::bench {

// 0 when /proc/loadavg cannot be read.
inline double one_minute_load() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return file ? load : 0;
}

}  // namespace qz::bench
