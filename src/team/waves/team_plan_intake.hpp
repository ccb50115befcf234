#pragma once
// Plan intake: the lead's `team-plan` becomes tasks on the board, layered
// into waves so that dependent tasks and tasks with overlapping files never
// run together. An unusable plan is answered with one resend request; a
// second failure, or a spent budget, degrades the run to single-agent mode.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "team/members/team_protocol_blocks.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

struct PlanAccepted {
  std::uint64_t tasks = 0;
  std::uint64_t waves = 0;
};
struct PlanReask {
  std::string text;
};
struct PlanDegraded {
  std::string reason;
};
struct NoPlan {};
using PlanIntakeOutcome = std::variant<PlanAccepted, PlanReask, PlanDegraded, NoPlan>;

// Waves of task ids in plan order, numbered from 0.
using PlanWaves = std::vector<std::vector<std::string>>;

// The waves, or the ids of the tasks caught in a dependency cycle.
[[nodiscard]] Result<PlanWaves, std::vector<std::string>> layer_plan_waves(const std::vector<PlanTask>& tasks);

[[nodiscard]] PlanIntakeOutcome reask_or_degrade_plan(TeamCoordinator& coordinator, const TeamProtocolError& error,
                                                      std::int64_t now_ms);
[[nodiscard]] PlanIntakeOutcome take_team_plan(TeamCoordinator& coordinator, std::string_view reply,
                                               std::int64_t now_ms);

}  // namespace qz::team
