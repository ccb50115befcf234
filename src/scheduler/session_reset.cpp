#include "scheduler/session_reset.hpp"

#include <array>
#include <limits>

#include "agents/usage_windows.hpp"
#include "core/white_space.hpp"

namespace qz::scheduler {
namespace {

using agents::normalize_window_type;

std::int64_t saturating_add(std::int64_t base, std::int64_t seconds) {
  if (base > std::numeric_limits<std::int64_t>::max() - seconds) return std::numeric_limits<std::int64_t>::max();
  return base + seconds;
}

std::array<std::string_view, 2> preferred_window_types(std::string_view agent) {
  if (agent == "codex") return {"primary", "five_hour"};
  return {"five_hour", "primary"};
}

const storage::UsageWindow* deciding_window(const std::vector<storage::UsageWindow>& windows,
                                            std::string_view agent) {
  for (std::string_view type : preferred_window_types(agent)) {
    for (const storage::UsageWindow& window : windows) {
      if (window.agent_id == agent && normalize_window_type(window.window_type) == type) return &window;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> session_reset_targets(const scheduler::ScheduledJob& job) {
  const std::string_view target = trim_white_space(job.reset_target);
  if (target == "codex") return {"codex"};
  if (target == "claude_code") return {"claude_code"};
  if (target == "both") return {"claude_code", "codex"};
  return {job.agent_id};
}

std::optional<DueSessionReset> find_due_session_reset(const std::vector<storage::UsageWindow>& windows,
                                                      std::int64_t now, const scheduler::ScheduledJob& job,
                                                      std::string_view target_agent) {
  const storage::UsageWindow* window = deciding_window(windows, target_agent);
  if (window == nullptr) return std::nullopt;
  const std::int64_t resets_at = window->resets_at;
  if (job.next_run_at.has_value() && *job.next_run_at >= resets_at) return std::nullopt;
  if (now < saturating_add(resets_at, kSessionResetGraceSeconds)) return std::nullopt;
  if (job.job_type != "session_warmup" && now >= saturating_add(resets_at, kSessionResetDeadlineSeconds)) {
    return std::nullopt;
  }
  return DueSessionReset{resets_at, std::string(target_agent)};
}

}  // namespace qz::scheduler
