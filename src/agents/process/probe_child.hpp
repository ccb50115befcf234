#pragma once
// Short-lived probe children (a CLI's --version, --help, sign-in status):
// started from an argument vector through the contained spawn, so that the
// child and all it starts end with the application however it ends;
// standard input from /dev/null, both outputs captured up to a cap, and
// given a time limit.
//
// The probe's whole tree (its session, and whatever carries its tree mark)
// is killed and proven gone before the child is reaped, whether the child
// answered or ran out of time: nothing it started outlives the call, and a
// descendant that keeps an output pipe open cannot hold the call. Output
// beyond the cap is read and dropped, so a chatty child never blocks on a
// full pipe.
//
// A probe given a kind is registered in the durable process-ownership
// records from before it runs until it has been reaped; a registration that
// fails leaves the probe running unregistered, and the outcome says why.
//
// Blocking: run it on the blocking pool. The child never outlives the call.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/process/owned_process_kind.hpp"

namespace qz::agents {

// Bytes kept of each of the two outputs. A probe's answer is a version line,
// a help page or a small JSON document; anything near this is a runaway.
inline constexpr std::size_t kProbeOutputCap = 1024 * 1024;

struct ProbeOptions {
  std::vector<std::string> argv = {};                  // argv[0] is the program's path
  std::optional<std::string> path_env = std::nullopt;  // PATH for the child; inherited when empty
  std::chrono::milliseconds time_limit{10'000};
  std::size_t output_cap = kProbeOutputCap;  // per stream
  // Set on top of the inherited environment, in order (a later pair wins).
  std::vector<std::pair<std::string, std::string>> extra_env{};
  // The kind it is registered under while it runs; none: not registered.
  std::optional<OwnedProcessKind> registered_as = std::nullopt;
};

struct ProbeOutcome {
  enum class Kind : std::uint8_t {
    kExited,       // exit_code holds the code (-1 when ended by a signal)
    kTimedOut,     // the read did not end within the limit; the tree was killed
    kSpawnFailed,  // error holds the system's text
    kWaitFailed,   // error holds the system's text; the tree was killed
  };
  Kind kind = Kind::kSpawnFailed;
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string error;
  // The child's pid (0 when none was started).
  pid_t pid = 0;
  // The registration asked for could not be written: the store's text.
  std::optional<std::string> registration_error = std::nullopt;
  // The child was reaped but its record could not be released: the store's
  // text. The record stays for the start-up recovery.
  std::optional<std::string> release_error = std::nullopt;

  [[nodiscard]] bool succeeded() const { return kind == Kind::kExited && exit_code == 0; }
};

ProbeOutcome run_probe_child(const ProbeOptions& options);

}  // namespace qz::agents
