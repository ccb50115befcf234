/*
 * Keeps running proofs by id and stops one on request. Two locks are used in turn: the registry's
 * for the lookup, then the entry's for its child, so a slow stop does not block other lookups.
 */
#include "browser_proof/run_registry.hpp"

#include <fmt/format.h>
#include <signal.h>

#include "core/log/log.hpp"

namespace qz::browser_proof {
namespace {

constexpr std::string_view kBrowserProofTarget = "quillarbor_lib::commands::browser_proof";

std::string pid_text(std::optional<pid_t> pid) { return pid.has_value() ? fmt::format("Some({})", *pid) : "None"; }

}  // namespace

// Registering an id again replaces its entry.
void BrowserProofRunRegistry::register_run(std::string run_id, std::shared_ptr<BrowserProofRunEntry> entry) {
  if (auto runs = runs_.lock()) (**runs)[std::move(run_id)] = std::move(entry);
}

Result<bool, std::string> BrowserProofRunRegistry::cancel(std::string_view run_id) {
  // The shared pointer keeps the entry alive after the registry lock is released.
  std::shared_ptr<BrowserProofRunEntry> entry;
  {
    auto runs = runs_.lock();
    if (!runs.has_value()) return fail(std::string("Browser Proof run registry is unavailable."));
    const auto found = (*runs)->find(run_id);
    if (found == (*runs)->end()) return false;
    entry = found->second;
  }
  entry->cancel_requested.store(true);
  auto record = entry->child.lock();
  if (!record.has_value()) return fail(std::string("Browser Proof child ownership is unavailable."));
  BrowserProofNativeChild& native = **record;
  std::optional<pid_t> pid;
  // A child already reaped is not signalled again, since the system may have given its pid to
  // another process.
  if (native.stopped_pid.has_value()) {
    pid = native.stopped_pid;
  } else if (native.child.has_value()) {
    pid = native.child->id();
    // The child leads its own process group: everything it started ends with it.
    if (pid.has_value()) (void)::kill(-*pid, SIGKILL);
    (void)native.child->kill();
    auto ended = native.child->wait_blocking();
    if (!ended.has_value()) {
      return fail("Failed to force-stop native Playwright; cancellation can be retried: " + ended.error().display());
    }
    // Set only after a successful wait, so a failed stop leaves it empty and the next cancel tries
    // again.
    native.stopped_pid = pid;
  }
  QZ_LOG_INFO(kBrowserProofTarget, "Cancelled Browser Proof native run {} (child pid: {})", run_id, pid_text(pid));
  return true;
}

}  // namespace qz::browser_proof
