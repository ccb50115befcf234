#pragma once
// The live processes of the machine whose command line holds a text: how a
// test finds what a killed core or a finished run may have left running.

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/read_file.hpp"
#include "platform/process/proc_stat.hpp"

namespace qz::testing {

// The live processes whose command line (its arguments joined by NULs)
// holds `text`; a zombie has ended and is left out.
inline std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  auto pids = process::list_process_ids();
  if (!pids.has_value()) return found;
  for (const pid_t pid : *pids) {
    auto line = qz::fs::read_file("/proc/" + std::to_string(pid) + "/cmdline", {.max_bytes = 1 << 16});
    if (!line.has_value() || line->find(text) == std::string::npos) continue;
    auto stat = process::read_proc_stat(pid);
    if (stat.has_value() && !stat->is_zombie()) found.push_back(pid);
  }
  return found;
}

// The live processes naming any of `texts`.
inline std::vector<pid_t> processes_naming_any(std::initializer_list<std::string> texts) {
  std::vector<pid_t> found;
  for (const auto& text : texts) {
    for (const pid_t pid : processes_naming(text)) found.push_back(pid);
  }
  return found;
}

// Looks every 10 ms until no live process names any of `texts`, or until
// `limit` (a hang) has passed; what is still running then.
inline std::vector<pid_t> wait_until_none_naming(std::initializer_list<std::string> texts,
                                                 std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  auto left = processes_naming_any(texts);
  while (!left.empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = processes_naming_any(texts);
  }
  return left;
}

}  // namespace qz::testing
