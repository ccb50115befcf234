/*
 * Matches waiting tasks of the current wave with idle workers and records each match in the
 * coordinator. Planning gathers tasks and candidates, picks the best worker by path overlap,
 * charges the injection budget and only then hands the task over, which updates task, claims and
 * member together. It sends nothing: the caller gets the message texts and must deliver them.
 * Removal is the reverse for a worker that has finished, dropping its claims before its entry.
 */
#include "team/waves/team_assignment_planner.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "team/economics/team_injection_budget.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "utils/path_glob.hpp"

namespace qz::team {

// Counts completed paths, not pairs: a worker with three completed paths, two of which overlap
// something in `files`, scores 2 even if one of them overlaps several files. A worker without an
// entry scores 0.
std::uint64_t score_member_affinity(const TeamCoordinator& coordinator, std::string_view session_id,
                                    const std::vector<std::string>& files) {
  auto entry = coordinator.completed_paths.find(session_id);
  if (entry == coordinator.completed_paths.end()) return 0;
  return static_cast<std::uint64_t>(std::ranges::count_if(entry->second, [&](const std::string& done) {
    return std::ranges::any_of(files, [&](const std::string& file) { return utils::paths_overlap(done, file); });
  }));
}

std::vector<TeamAssignment> plan_team_assignments(TeamCoordinator& coordinator, std::int64_t now_ms) {
  std::vector<TeamAssignment> made;
  if (coordinator.paused || coordinator.degraded) return made;
  const auto wave = current_team_wave(coordinator);
  if (!wave) return made;
  std::vector<std::string> ready;
  for (const TeamTask& task : coordinator.tasks) {
    if (task.wave_index == *wave && task.status == TeamTaskStatus::kTodo) ready.push_back(task.label);
  }
  std::vector<std::size_t> candidates;  // member indices, in member order
  std::uint64_t busy = 0;
  for (std::size_t i = 0; i < coordinator.members.size(); ++i) {
    const TeamMember& member = coordinator.members[i];
    if (member.busy()) ++busy;
    if (member.role == TeamRole::kWorker && member.status == TeamMemberStatus::kIdle && !member.current_task &&
        !member.uncoordinated) {
      candidates.push_back(i);
    }
  }
  // The comparison keeps the unsigned subtraction from wrapping: limit 4 with 1 busy leaves 3
  // places, limit 2 with 3 busy leaves 0. Busy members of any role count, so a busy lead takes a
  // place too.
  std::uint64_t free_places = coordinator.worker_limit > busy ? coordinator.worker_limit - busy : 0;
  for (const std::string& label : ready) {
    if (free_places == 0 || candidates.empty()) break;
    --free_places;
    TeamTask* task = find_team_task(coordinator, label);
    auto chosen = candidates.begin();
    std::uint64_t best_score = 0;
    for (auto it = candidates.begin(); it != candidates.end(); ++it) {
      const TeamMember& member = coordinator.members[*it];
      const std::uint64_t score = score_member_affinity(coordinator, member.session_id, task->files);
      // The first candidate is taken unconditionally, so a worker scoring 0 can still win. With
      // slots 3, 1, 2 scoring 1, 2, 2, slot 1 replaces slot 3 on score and then keeps its place
      // against slot 2 on the tie.
      if (it == candidates.begin() || score > best_score ||
          (score == best_score && member.slot < coordinator.members[*chosen].slot)) {
        chosen = it;
        best_score = score;
      }
    }
    // The index is read first because the erase invalidates `chosen`.
    const std::size_t member_index = *chosen;
    candidates.erase(chosen);
    // Charged before the task or member is touched, so a refusal leaves the task to do and the
    // worker idle. Assignments made earlier in the loop are still returned.
    if (!consume_injection_budget(coordinator, now_ms)) {
      add_digest_line(coordinator, std::string(kBreakerTrippedLine));
      break;
    }
    made.push_back(hand_task_to_member(coordinator, *task, coordinator.members[member_index], now_ms));
  }
  return made;
}

TeamAssignment hand_task_to_member(TeamCoordinator& coordinator, TeamTask& task, TeamMember& member,
                                   std::int64_t now_ms) {
  const std::uint64_t sequence = ++coordinator.message_sequence;
  // Stops at the maximum instead of wrapping to 0, so a later assignment never carries a lower
  // generation than an earlier one.
  const std::uint64_t generation = task.assignment_generation == std::numeric_limits<std::uint64_t>::max()
                                       ? task.assignment_generation
                                       : task.assignment_generation + 1;
  std::string text = format_assignment(sequence, task, generation);
  task.status = TeamTaskStatus::kAssigned;
  task.assigned = member.session_id;
  task.assignment_generation = generation;
  add_team_path_claims(coordinator.claims, task.label, member.session_id, task.files);
  member.status = TeamMemberStatus::kWorking;
  member.current_task = task.label;
  member.violations_on_current = 0;
  member.report_reask_pending = false;
  member.last_activity_ms = now_ms;
  member.last_item_activity_ms = now_ms;
  return TeamAssignment{member.session_id, task.label, std::move(text), sequence, generation};
}

Result<TeamMember, std::string> remove_team_member(TeamCoordinator& coordinator, std::string_view session_id) {
  auto found = std::ranges::find(coordinator.members, session_id, &TeamMember::session_id);
  if (found == coordinator.members.end()) return fail(fmt::format("unknown team member {}", session_id));
  if (found->role == TeamRole::kLead) return fail(std::string("the Team lead cannot be removed individually"));
  // An idle worker does not qualify: it must hold no task and also be draining, crashed or closed.
  const bool at_boundary = !found->current_task &&
                           (found->status == TeamMemberStatus::kDraining ||
                            found->status == TeamMemberStatus::kCrashed || found->status == TeamMemberStatus::kClosed);
  if (!at_boundary) return fail(fmt::format("worker {} has not reached a safe close boundary", session_id));
  (void)take_team_claims_for_member(coordinator.claims, session_id);
  // Moved out before the erase, which destroys the entry and shifts later members down, so member
  // indices kept from before no longer hold.
  TeamMember removed = std::move(*found);
  coordinator.members.erase(found);
  return removed;
}

}  // namespace qz::team
