#include "team/restore/team_member_recovery.hpp"

#include <algorithm>
#include <string>

#include "team/members/team_coordination_messages.hpp"
#include "team/waves/team_assignment_step.hpp"

namespace qz::team {

TeamChangeBatch recover_team_member(TeamRunState& run, std::string_view session_id, bool rebuilt,
                                    std::int64_t now_ms) {
  TeamChangeBatch batch;
  TeamCoordinator& coordinator = run.coordinator;
  TeamMember* member = find_team_member(coordinator, session_id);
  if (member == nullptr || member->role == TeamRole::kLead || member->status == TeamMemberStatus::kClosed) {
    return batch;
  }
  const std::string id(session_id);
  batch.changed = true;
  if (member->status == TeamMemberStatus::kCrashed) {
    member->status = TeamMemberStatus::kIdle;
    member->current_task.reset();
    batch.changes.emplace_back(SetMemberStatus{id, "idle", false});
    batch.add_event("member_rebuilt", id, "{\"task\":null,\"revived\":true}");
    assign_team_task(run, batch, now_ms);
    return batch;
  }
  if (member->current_task) {
    const std::string label = *member->current_task;
    if (const TeamTask* task = find_team_task(coordinator, label)) {
      const std::uint64_t sequence = ++coordinator.message_sequence;
      std::string text = format_assignment(sequence, *task, task->assignment_generation);
      if (rebuilt) text = std::string(kTeamRebuildNotice) + "\n\n" + text;
      batch.add_message(id, std::move(text), "recovery");
    }
    batch.add_event("member_rebuilt", id,
                    "{\"task\":" + json_string_literal(label) + ",\"rebuilt\":" + (rebuilt ? "true" : "false") + "}");
    return batch;
  }
  if (member->status == TeamMemberStatus::kSpawning) {
    member->status = TeamMemberStatus::kIdle;
    batch.changes.emplace_back(SetMemberStatus{id, "idle", false});
  }
  batch.add_event("member_rebuilt", id, "{\"task\":null}");
  assign_team_task(run, batch, now_ms);
  return batch;
}

TeamChangeBatch record_member_crash(TeamRunState& run, std::string_view session_id, std::int64_t now_ms) {
  TeamChangeBatch batch;
  TeamCoordinator& coordinator = run.coordinator;
  TeamMember* member = find_team_member(coordinator, session_id);
  if (member == nullptr || member->role == TeamRole::kLead || !member->live()) return batch;
  const std::string id(session_id);
  std::optional<std::string> returned = std::exchange(member->current_task, std::nullopt);
  member->status = TeamMemberStatus::kCrashed;
  if (returned) {
    if (TeamTask* task = find_team_task(coordinator, *returned); task != nullptr && task->status != TeamTaskStatus::kDone) {
      task->status = TeamTaskStatus::kTodo;
      task->assigned.reset();
    }
    batch.changes.emplace_back(ReleaseTaskClaims{*returned});
  }
  (void)take_team_claims_for_member(coordinator.claims, session_id);
  batch.changes.emplace_back(PersistTasks{});
  batch.changes.emplace_back(SetMemberStatus{id, "crashed", true});
  batch.add_event("member_crashed", id,
                  "{\"returnedTask\":" + (returned ? json_string_literal(*returned) : std::string("null")) + "}");
  batch.changed = true;
  assign_team_task(run, batch, now_ms);
  return batch;
}

}  // namespace qz::team
