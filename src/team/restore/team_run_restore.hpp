#pragma once
// Putting a run's persisted rows back into its live state when the run is
// rebuilt after a restart or resumed: tasks, members and claims one row at
// a time, duplicates absorbed, plus the small readers used on that road.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

// The persisted spelling ("in_progress"), exactly; anything else is
// "unknown persisted Team task status " + the text.
[[nodiscard]] Result<TeamTaskStatus, std::string> parse_team_task_status(std::string_view text);

struct RestoredTask {
  std::string label{};
  std::string title{};
  std::string goal{};
  std::vector<std::string> files{};
  std::vector<std::string> depends_on{};
  std::uint64_t wave_index = 0;
  TeamTaskStatus status = TeamTaskStatus::kTodo;
  std::optional<std::string> assigned{};
  std::optional<std::string> summary{};
  std::uint64_t assignment_generation = 0;
};

// Appended unless a task with the label (ASCII case ignored) is there.
void restore_team_task(TeamCoordinator& coordinator, RestoredTask task);

// Added when missing (the members stay ordered by slot); then its status,
// current task and activity times are the given ones. An existing member's
// name, slot and role stay.
void restore_team_member(TeamCoordinator& coordinator, const std::string& session_id, const std::string& name,
                         std::uint32_t slot, TeamRole role, TeamMemberStatus status,
                         std::optional<std::string> current_task, std::int64_t at_ms);

// The glob is normalised; one that normalises to nothing is dropped.
void restore_team_claim(TeamCoordinator& coordinator, std::string task_id, std::string session_id,
                        std::string_view glob);

// How many of the member's completed paths overlap one of `paths`.
[[nodiscard]] std::uint64_t count_member_path_overlap(const TeamCoordinator& coordinator, std::string_view member,
                                                      const std::vector<std::string>& paths);

// A recorded event's "latencyMs" when it is a whole number not below zero.
[[nodiscard]] std::optional<std::uint64_t> event_latency_ms(json::Value event);

// Whether the cents of a credit balance are not one to three ASCII digits.
[[nodiscard]] bool fraction_digits_invalid(std::string_view text);

}  // namespace qz::team
