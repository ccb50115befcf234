/*
 * Converts run and step statuses to and from their stored texts, and answers which of them are
 * final, active or reachable from another. The text tables are indexed by enumerator value, so the
 * enums in the header and the tables here must change together. The transition functions only
 * answer whether a change is allowed; making or refusing it is up to the caller.
 */
#include "orchestration/model/orchestration_run_status.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace qz::orchestration {
namespace {

// Entry i is the text of the enumerator with value i: kSucceeded is 7 and entry 7 is "succeeded".
// Reordering only one side would give stored rows another meaning.
constexpr std::array<std::string_view, 11> kRunStatusTexts = {
    "draft",  "validating", "awaiting_approval", "queued",    "running",    "paused",
    "waiting_user", "succeeded", "failed",         "cancelled", "recovering",
};

// Paired with the step enum in the same way: kMerging is 5 and entry 5 is "merging".
constexpr std::array<std::string_view, 10> kStepStatusTexts = {
    "pending", "ready",     "running", "verifying", "waiting_approval",
    "merging", "succeeded", "failed",  "skipped",   "cancelled",
};

}  // namespace

std::string_view run_status_text(OrchestrationRunStatus status) {
  // at() checks the index, so a value cast from outside the enum throws std::out_of_range instead
  // of reading past the table.
  return kRunStatusTexts.at(static_cast<std::size_t>(status));
}

std::optional<OrchestrationRunStatus> parse_run_status(std::string_view text) {
  for (std::size_t i = 0; i < kRunStatusTexts.size(); ++i) {
    // The matching index is the enumerator's value: "queued" is found at 3 and gives kQueued,
    // while "Queued" or an empty text matches nothing.
    if (kRunStatusTexts[i] == text) return static_cast<OrchestrationRunStatus>(i);
  }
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

bool is_terminal_run_status(OrchestrationRunStatus status) {
  // Final states are tested by name because kRecovering is declared after kCancelled; a test such
  // as status >= kSucceeded would count a recovering run as finished.
  return status == OrchestrationRunStatus::kSucceeded || status == OrchestrationRunStatus::kFailed ||
         status == OrchestrationRunStatus::kCancelled;
}

bool is_terminal_step_status(OrchestrationStepStatus status) {
  return status == OrchestrationStepStatus::kSucceeded || status == OrchestrationStepStatus::kFailed ||
         status == OrchestrationStepStatus::kSkipped || status == OrchestrationStepStatus::kCancelled;
}

bool is_active_step_status(OrchestrationStepStatus status) {
  // Pending and ready steps are neither active nor terminal, so neither test can stand for the
  // negation of the other.
  return status == OrchestrationStepStatus::kRunning || status == OrchestrationStepStatus::kVerifying ||
         status == OrchestrationStepStatus::kWaitingApproval || status == OrchestrationStepStatus::kMerging;
}

bool run_status_allows(OrchestrationRunStatus from, OrchestrationRunStatus to) {
  using S = OrchestrationRunStatus;
  auto any_of = [to](std::initializer_list<S> targets) { return std::ranges::find(targets, to) != targets.end(); };
  switch (from) {
    case S::kDraft:
      // Every other unfinished state can also be cancelled or go to recovering, but a draft cannot
      // fail directly.
      return any_of({S::kValidating, S::kCancelled, S::kRecovering});
    case S::kValidating:
      return any_of({S::kAwaitingApproval, S::kQueued, S::kFailed, S::kCancelled, S::kRecovering});
    case S::kAwaitingApproval:
      return any_of({S::kQueued, S::kFailed, S::kCancelled, S::kRecovering});
    case S::kQueued:
      return any_of({S::kRunning, S::kPaused, S::kFailed, S::kCancelled, S::kRecovering});
    case S::kRunning:
      return any_of({S::kPaused, S::kWaitingUser, S::kSucceeded, S::kFailed, S::kCancelled, S::kRecovering});
    case S::kPaused:
      return any_of({S::kQueued, S::kRunning, S::kWaitingUser, S::kFailed, S::kCancelled, S::kRecovering});
    case S::kWaitingUser:
      return any_of({S::kRunning, S::kPaused, S::kFailed, S::kCancelled, S::kRecovering});
    case S::kRecovering:
      // Recovery can resume a run or end it directly, but it cannot put the run back in the queue.
      return any_of({S::kRunning, S::kPaused, S::kWaitingUser, S::kSucceeded, S::kFailed, S::kCancelled});
    case S::kSucceeded:
    case S::kFailed:
    case S::kCancelled:
      return false;
  }
  // Reached only by a value outside the enum. Without a default label, compilers can warn when a
  // new enumerator has no case.
  return false;
}

bool step_status_allows(OrchestrationStepStatus from, OrchestrationStepStatus to) {
  using S = OrchestrationStepStatus;
  auto any_of = [to](std::initializer_list<S> targets) { return std::ranges::find(targets, to) != targets.end(); };
  switch (from) {
    case S::kPending:
      // Skipping is possible only from pending and ready; once a step runs, it has to succeed,
      // fail or be cancelled.
      return any_of({S::kReady, S::kRunning, S::kFailed, S::kSkipped, S::kCancelled});
    case S::kReady:
      return any_of({S::kRunning, S::kFailed, S::kSkipped, S::kCancelled});
    case S::kRunning:
      return any_of({S::kVerifying, S::kWaitingApproval, S::kSucceeded, S::kFailed, S::kCancelled});
    case S::kVerifying:
      // Verification can send a step back to running. Merging is entered only from here or from
      // waiting for approval, and leads only to a final state.
      return any_of({S::kRunning, S::kWaitingApproval, S::kMerging, S::kSucceeded, S::kFailed, S::kCancelled});
    case S::kWaitingApproval:
      return any_of({S::kRunning, S::kVerifying, S::kMerging, S::kSucceeded, S::kFailed, S::kCancelled});
    case S::kMerging:
      return any_of({S::kSucceeded, S::kFailed, S::kCancelled});
    case S::kSucceeded:
    case S::kFailed:
    case S::kSkipped:
    case S::kCancelled:
      return false;
  }
  return false;
}

}  // namespace qz::orchestration
