#pragma once
// Small helpers for the process-layer tests: reading a child's output up to
// a marker line, and whether a pid still runs.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/process/proc_stat.hpp"

namespace qz::testing {

// Reads `fd` until `marker` has been seen or the stream ends; returns what was read.
inline std::string read_until(int fd, const std::string& marker) {
  std::string seen;
  char buffer[256];
  while (seen.find(marker) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

inline bool is_live(pid_t pid) {
  auto stat = process::read_proc_stat(pid);
  return stat.has_value() && !stat->is_zombie();
}

}  // namespace qz::testing
