#pragma once
// The two watchdogs of a running team. The stall watchdog, on every tick,
// nudges a worker that has shown no sign of work on its task for three
// minutes and marks the task stalled when two nudges within a quarter of an
// hour went unanswered. The ownership watchdog, on every file write a worker
// makes, tells a worker writing outside its claims to stop, lets the lead
// know through the digest, and drains the worker on its second violation on
// one task. Pure: they change the run and describe the rest in the batch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

inline constexpr std::int64_t kStallThresholdMs = 180'000;
inline constexpr std::int64_t kNudgeWindowMs = 900'000;

struct StalledTask {
  std::string task;
};
struct StallNudge {
  std::string session_id;
  std::string task;
  std::string text;
};
using StallFinding = std::variant<StalledTask, StallNudge>;

// The findings in member order; nudges are counted against the injection
// budget as they are made, and a spent budget ends the scan.
[[nodiscard]] std::vector<StallFinding> collect_stall_findings(TeamCoordinator& coordinator, std::int64_t now_ms);

// Nothing for a paused or degraded run.
[[nodiscard]] TeamChangeBatch record_stall_nudges(TeamRunState& run, std::int64_t now_ms);

enum class TeamPathOwnership { kOwned, kOwnedByOther, kUnclaimed };

// The writer's own claim wins over an earlier one of another member.
[[nodiscard]] TeamPathOwnership decide_path_ownership(const TeamCoordinator& coordinator, std::string_view session_id,
                                                      std::string_view path);

struct OwnershipStrike {
  std::vector<TeamClaim> released;
  std::optional<std::string> returned_task;
  std::uint32_t strikes = 0;
  bool drained = false;
};

[[nodiscard]] OwnershipStrike record_ownership_strike(TeamCoordinator& coordinator, std::string_view session_id,
                                                      std::string_view path);

// A written path as the claims name it: relative to the workspace, both
// sides resolved first (a relative path is taken inside the workspace).
[[nodiscard]] std::string workspace_relative_path(std::string_view workspace, std::string_view path);

// Nothing for the lead or an unknown session, and nothing but the activity
// times for a write the worker owns.
[[nodiscard]] TeamChangeBatch record_ownership_violation(TeamRunState& run, std::string_view session_id,
                                                         std::string_view path, std::int64_t at_ms);

}  // namespace qz::team
