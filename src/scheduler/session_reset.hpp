#pragma once
// When a "session_reset" job fires: shortly after a stored usage window of one
// of its target agents has reset, once per reset. The job's next_run_at is the
// marker of the reset it last fired for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scheduler/store/scheduled_jobs.hpp"
#include "storage/records/usage_windows.hpp"

namespace qz::scheduler {

// A reset fires from 60 s after the reset time; a standard one only until
// 150 s after it. A warm-up job fires however late the tick notices.
inline constexpr std::int64_t kSessionResetGraceSeconds = 60;
inline constexpr std::int64_t kSessionResetDeadlineSeconds = 150;

struct DueSessionReset {
  std::int64_t resets_at = 0;
  std::string agent_id;
  friend bool operator==(const DueSessionReset&, const DueSessionReset&) = default;
};

// The agents whose windows time the job, in firing order: "codex",
// "claude_code", "both" (Claude Code, then Codex) after trimming, exactly;
// anything else is the job's own agent.
[[nodiscard]] std::vector<std::string> session_reset_targets(const scheduler::ScheduledJob& job);

// Whether the job fires now for one target agent: the first window of the
// agent's preferred type decides ("primary" before "five_hour" for Codex,
// the other way round for every other agent).
[[nodiscard]] std::optional<DueSessionReset> find_due_session_reset(const std::vector<storage::UsageWindow>& windows,
                                                                    std::int64_t now,
                                                                    const scheduler::ScheduledJob& job,
                                                                    std::string_view target_agent);

}  // namespace qz::scheduler
