#pragma once
// States of an orchestration run and of its step attempts, stored in
// orchestration_runs.status and orchestration_step_attempts.status as their
// texts. The declaration order is significant where callers compare them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qz::orchestration {

enum class OrchestrationRunStatus : std::uint8_t {
  kDraft,
  kValidating,
  kAwaitingApproval,
  kQueued,
  kRunning,
  kPaused,
  kWaitingUser,
  kSucceeded,
  kFailed,
  kCancelled,
  kRecovering,
};

// "draft", "validating", "awaiting_approval", ..., "recovering".
std::string_view run_status_text(OrchestrationRunStatus status);
std::optional<OrchestrationRunStatus> parse_run_status(std::string_view text);

// A step waits in "waiting_approval" where a run is "awaiting_approval".
enum class OrchestrationStepStatus : std::uint8_t {
  kPending,
  kReady,
  kRunning,
  kVerifying,
  kWaitingApproval,
  kMerging,
  kSucceeded,
  kFailed,
  kSkipped,
  kCancelled,
};

// "pending", "ready", "running", ..., "cancelled"; parsing is exact and case-sensitive.
std::string_view step_status_text(OrchestrationStepStatus status);
std::optional<OrchestrationStepStatus> parse_step_status(std::string_view text);

// succeeded, failed and cancelled.
bool is_terminal_run_status(OrchestrationRunStatus status);
// succeeded, failed, skipped and cancelled.
bool is_terminal_step_status(OrchestrationStepStatus status);
// Dispatched work: running, verifying, waiting_approval and merging.
bool is_active_step_status(OrchestrationStepStatus status);

// The status machines: whether `to` is an allowed change from `from`. Asking
// for the current status is a replay, never a change, so it answers false.
bool run_status_allows(OrchestrationRunStatus from, OrchestrationRunStatus to);
bool step_status_allows(OrchestrationStepStatus from, OrchestrationStepStatus to);

}  // namespace qz::orchestration
