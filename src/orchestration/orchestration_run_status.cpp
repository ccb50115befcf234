/*
 * Maps run and step statuses to their stored texts and back, through two tables indexed by
 * enumerator value.
 */
#include "orchestration/orchestration_run_status.hpp"

#include <array>

namespace qz::orchestration {
namespace {

// The position carries the meaning: kPaused is 5 and entry 5 is "paused". A new status needs its
// text at the same position as its enumerator.
constexpr std::array<std::string_view, 11> kRunStatusTexts = {
    "draft",  "validating", "awaiting_approval", "queued",    "running",    "paused",
    "waiting_user", "succeeded", "failed",         "cancelled", "recovering",
};

constexpr std::array<std::string_view, 10> kStepStatusTexts = {
    "pending", "ready",     "running", "verifying", "waiting_approval",
    "merging", "succeeded", "failed",  "skipped",   "cancelled",
};

}  // namespace

std::string_view run_status_text(OrchestrationRunStatus status) {
  // The checked access throws std::out_of_range for a value outside the table.
  return kRunStatusTexts.at(static_cast<std::size_t>(status));
}

std::optional<OrchestrationRunStatus> parse_run_status(std::string_view text) {
  for (std::size_t i = 0; i < kRunStatusTexts.size(); ++i) {
    if (kRunStatusTexts[i] == text) return static_cast<OrchestrationRunStatus>(i);
  }
  // Text that matches no entry exactly, the empty one included, is reported as absent, and the
  // caller decides whether that is an error.
  return std::nullopt;
}

std::string_view step_status_text(OrchestrationStepStatus status) {
  return kStepStatusTexts.at(static_cast<std::size_t>(status));
}

std::optional<OrchestrationStepStatus> parse_step_status(std::string_view text) {
  for (std::size_t i = 0; i < kStepStatusTexts.size(); ++i) {
    if (kStepStatusTexts[i] == text) return static_cast<OrchestrationStepStatus>(i);
  }
  return std::nullopt;
}

}  // namespace qz::orchestration
