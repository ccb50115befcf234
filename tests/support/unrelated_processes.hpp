#pragma once
// Idle processes that are none of ours: `sleep` runs started by a shell that
// exits while this process is no child subreaper, so they are adopted by
// whoever adopts orphans above it, as another user's programs would be.
// They are killed when this goes, each by its pid once its start time shows
// it is still the same process.
//
// Start them while none of our trees can lose a parent: for that moment our
// own orphans would go up too.

#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/proc_stat.hpp"

namespace qz::testing {

class UnrelatedProcesses {
 public:
  // `count` of them, each with the "NAME=value" assignments of `env` added to
  // its environment.
  explicit UnrelatedProcesses(int count, const std::string& env = {}) {
    if (count <= 0) return;
    int subreaper = 0;
    (void)::prctl(PR_GET_CHILD_SUBREAPER, &subreaper);
    if (subreaper != 0) (void)::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    const std::string script = "i=0; while [ $i -lt " + std::to_string(count) + " ]; do " + env +
                               " sleep 600 </dev/null >/dev/null 2>&1 & echo $!; i=$((i+1)); done";
    if (FILE* out = ::popen(("/bin/sh -c '" + script + "'").c_str(), "r")) {
      int pid = 0;
      while (::fscanf(out, "%d", &pid) == 1) {
        auto stat = process::read_proc_stat(pid);
        if (stat.has_value()) started_.emplace_back(pid, stat->start_time);
      }
      ::pclose(out);
    }
    if (subreaper != 0) (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  }
  ~UnrelatedProcesses() {
    for (const auto& [pid, start_time] : started_) {
      if (same_process(pid, start_time)) ::kill(pid, SIGKILL);
    }
  }
  UnrelatedProcesses(const UnrelatedProcesses&) = delete;
  UnrelatedProcesses& operator=(const UnrelatedProcesses&) = delete;

  [[nodiscard]] std::size_t size() const { return started_.size(); }

  // How many of them still run.
  [[nodiscard]] std::size_t alive() const {
    std::size_t count = 0;
    for (const auto& [pid, start_time] : started_) count += same_process(pid, start_time) ? 1 : 0;
    return count;
  }

 private:
  static bool same_process(pid_t pid, std::uint64_t start_time) {
    auto stat = process::read_proc_stat(pid);
    return stat.has_value() && !stat->is_zombie() && stat->start_time == start_time;
  }

  std::vector<std::pair<pid_t, std::uint64_t>> started_;
};

}  // namespace qz::testing
