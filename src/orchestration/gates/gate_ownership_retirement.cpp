/*
 * Polls the caller's settle function until it reports something other than still running, fails,
 * or the limit passes. The calling thread sleeps between looks.
 */
#include "orchestration/gates/gate_ownership_retirement.hpp"

#include <fmt/format.h>

#include <thread>

namespace qz::orchestration {

Result<void, std::string> retire_gate_ownership(std::uint32_t pid, const GateOwnershipSettle& settle,
                                                std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kInterval{10};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (bool first = true;; first = false) {
    auto outcome = settle();
    if (!outcome) {
      return fail(fmt::format("Cannot {} command gate ownership: {}", first ? "settle" : "recheck", outcome.error()));
    }
    if (*outcome != agents::OwnershipReleaseOutcome::kStillRunning) return {};
    // Checked after the look, so even a zero limit gets one attempt. An error from `settle` ends
    // the wait at once; a still-running answer is the one that is retried.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(fmt::format("Command gate group {} is still running after shutdown", pid));
    }
    std::this_thread::sleep_for(kInterval);
  }
}

}  // namespace qz::orchestration
