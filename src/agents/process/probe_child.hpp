#pragma once
// Short-lived probe children (a CLI's --version, --help, sign-in status):
// started from an argument vector in a session of their own, standard input
// from /dev/null, both outputs captured up to a cap, and given a time limit.
//
// The limit covers the whole read, not only the direct child: a descendant
// that keeps an output pipe open after the child exited holds the call at
// most until the limit, and at the limit the child's whole process group is
// killed. Output beyond the cap is read and dropped, so a chatty child never
// blocks on a full pipe.
//
// Blocking: run it on the blocking pool. The child never outlives the call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::agents {

// Bytes kept of each of the two outputs. A probe's answer is a version line,
// a help page or a small JSON document; anything near this is a runaway.
inline constexpr std::size_t kProbeOutputCap = 1024 * 1024;

struct ProbeOptions {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::optional<std::string> path_env;   // PATH for the child; inherited when empty
  std::chrono::milliseconds time_limit{10'000};
  std::size_t output_cap = kProbeOutputCap;  // per stream
  // Set on top of the inherited environment, in order (a later pair wins).
  std::vector<std::pair<std::string, std::string>> extra_env{};
};

struct ProbeOutcome {
  enum class Kind : std::uint8_t {
    kExited,       // exit_code holds the code (-1 when ended by a signal)
    kTimedOut,     // the read did not end within the limit; the group was killed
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
