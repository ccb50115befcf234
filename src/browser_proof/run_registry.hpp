#pragma once
// The native browser-proof runs this process owns, by run id, so that a
// cancel can reach one: each entry's cancel flag and the record of its
// child. Running proofs is retired, so nothing registers a run any more and
// a cancel finds none; the registry stays so that the command keeps its
// answers, and an entry's process group is ended and reaped if one exists.

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sync/poison_mutex.hpp"
#include "platform/process/child_process.hpp"

namespace qz::browser_proof {

struct BrowserProofNativeChild {
  std::optional<process::ChildProcess> child;
  // Set once the child's whole process group was ended and reaped.
  std::optional<pid_t> stopped_pid;
};

struct BrowserProofRunEntry {
  std::atomic<bool> cancel_requested{false};
  sync::PoisonMutex<BrowserProofNativeChild> child;
};

class BrowserProofRunRegistry {
 public:
  void register_run(std::string run_id, std::shared_ptr<BrowserProofRunEntry> entry);
  // False when no run is registered under the id. Otherwise the run is
  // flagged and its child's group ended: true once that is done (again on a
  // repeat). "Browser Proof run registry is unavailable.", "Browser Proof
  // child ownership is unavailable.", "Failed to force-stop native
  // Playwright; cancellation can be retried: {error}".
  Result<bool, std::string> cancel(std::string_view run_id);

 private:
  sync::PoisonMutex<std::map<std::string, std::shared_ptr<BrowserProofRunEntry>, std::less<>>> runs_;
};

}  // namespace qz::browser_proof
