#pragma once
// States of an orchestration run, stored in orchestration_runs.status as their texts.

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

}  // namespace qz::orchestration
