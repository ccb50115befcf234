#pragma once
// Short-lived probe children (a CLI's --version, --help, sign-in status):
// started from an argument vector in a session of their own, standard input
// from /dev/null, both outputs captured, and given a time limit after which
// the whole process group is killed and reaped.
//
// Blocking: run it on the blocking pool. The child never outlives the call.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::agents {

struct ProbeOptions {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::optional<std::string> path_env;   // PATH for the child; inherited when empty
  std::chrono::milliseconds time_limit{10'000};
};

struct ProbeOutcome {
  enum class Kind : std::uint8_t {
    kExited,       // exit_code holds the code (-1 when ended by a signal)
    kTimedOut,     // killed with its group at the limit
    kSpawnFailed,  // error holds the system's text
    kWaitFailed,   // error holds the system's text; the child was killed
  };
  Kind kind = Kind::kSpawnFailed;
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string error;

  [[nodiscard]] bool succeeded() const { return kind == Kind::kExited && exit_code == 0; }
};

ProbeOutcome run_probe_child(const ProbeOptions& options);

}  // namespace qz::agents
