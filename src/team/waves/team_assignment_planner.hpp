#pragma once
// The coordinator's assignment planner: the ready tasks of the current wave
// go to idle, coordinated workers, preferring a worker that already completed
// work on overlapping paths, then the lower slot. Each assignment costs one
// unit of the injection budget. And the removal of one worker from a run.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

struct TeamAssignment {
  std::string session_id;
  std::string task;
  std::string text;
  std::uint64_t sequence = 0;
  std::uint64_t generation = 0;
};

inline constexpr std::string_view kBreakerTrippedLine =
    "Injection budget breaker tripped — automated coordination paused.";

// How many of the worker's completed paths overlap one of `files`.
[[nodiscard]] std::uint64_t score_member_affinity(const TeamCoordinator& coordinator, std::string_view session_id,
                                                  const std::vector<std::string>& files);

// The assignments made, in order; tasks, claims and members are updated.
[[nodiscard]] std::vector<TeamAssignment> plan_team_assignments(TeamCoordinator& coordinator, std::int64_t now_ms);

// One task given to one member: the message numbered, the generation
// raised, the task's files claimed for it and the member working on it.
// The injection budget is the caller's to charge.
[[nodiscard]] TeamAssignment hand_task_to_member(TeamCoordinator& coordinator, TeamTask& task, TeamMember& member,
                                                 std::int64_t now_ms);

[[nodiscard]] Result<TeamMember, std::string> remove_team_member(TeamCoordinator& coordinator,
                                                                 std::string_view session_id);

}  // namespace qz::team
