/*
 * Changes the in-memory run when a member's agent returns or crashes, and returns a batch of
 * changes, events and messages for the caller to carry out. Recovery and crash handling share one
 * pattern: find the member, return an unchanged batch if it cannot take the transition, alter the
 * run, then queue the matching records. When a worker is revived or lost, both end by running task
 * assignment and digest delivery on the same batch, so freed work can move on at once. Nothing
 * here reaches a database or an agent.
 */
#include "team/restore/team_member_recovery.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "team/economics/team_capacity.hpp"
#include "team/economics/team_injection_budget.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "team/waves/team_assignment_step.hpp"

namespace qz::team {

namespace {

// The recap a worker that still holds a task gets when its agent is back:
// its durable assignment once more, so it continues where it stopped.
std::string format_recovery_recap(std::uint64_t sequence, const TeamTask& task, bool rebuilt) {
  // Files are joined with a comma between them, so `a.cpp` and `b.cpp` give "a.cpp, b.cpp"; a task
  // without files gets the placeholder so that the line is never blank.
  std::string paths;
  for (const std::string& file : task.files) paths += (paths.empty() ? "" : ", ") + file;
  if (paths.empty()) paths = "(no declared paths)";
  return format_team_header(sequence, kTeamSender, "recovery") + "\n" +
         std::string(rebuilt ? kTeamRebuildNotice : kTeamResumeNotice) + "\n" +
         fmt::format("Resume the durable assignment `{}`: {}", task.label, task.title) + "\n" + "Goal: " + task.goal +
         "\n" + "Owned paths: " + paths + "\n" +
         "Inspect the current shared worktree before editing, preserve any work already present, and end this turn "
         "with a fenced `team-report` block.";
}

}  // namespace

// Four outcomes, tested in order: a crashed worker is revived, one without a task becomes idle if
// it was spawning, one whose task label is unknown only gets an event, and one with a known task
// resumes it. An unknown session, the lead and a closed member leave the batch empty with
// `changed` unset.
TeamChangeBatch recover_team_member(TeamRunState& run, std::string_view session_id, bool rebuilt,
                                    std::int64_t now_ms) {
  TeamChangeBatch batch;
  TeamCoordinator& coordinator = run.coordinator;
  TeamMember* member = find_team_member(coordinator, session_id);
  if (member == nullptr || member->role == TeamRole::kLead || member->status == TeamMemberStatus::kClosed) {
    return batch;
  }
  // A crashed worker comes back only through a rebuild.
  if (member->status == TeamMemberStatus::kCrashed && !rebuilt) return batch;
  const std::string id(session_id);
  const std::string_view kind = rebuilt ? "member_rebuilt" : "member_resumed";
  member->last_activity_ms = now_ms;
  batch.changed = true;
  // The idle status is set and queued before the assignment pass, so that pass sees the revived
  // worker as idle and its own changes follow this one in the batch.
  if (member->status == TeamMemberStatus::kCrashed) {
    member->status = TeamMemberStatus::kIdle;
    batch.changes.emplace_back(SetMemberStatus{id, "idle", false});
    batch.add_event(kind, id, "{\"task\":null,\"revived\":true}");
    assign_team_task(run, batch, now_ms);
    deliver_team_digest(run, batch, now_ms);
    return batch;
  }
  if (!member->current_task) {
    if (member->status == TeamMemberStatus::kSpawning) {
      member->status = TeamMemberStatus::kIdle;
      batch.changes.emplace_back(SetMemberStatus{id, "idle", false});
    }
    batch.add_event(kind, id, "{\"task\":null}");
    return batch;
  }
  // Copied because the label is still needed for the events below, apart from the member's own
  // field.
  const std::string label = *member->current_task;
  const TeamTask* task = find_team_task(coordinator, label);
  if (task == nullptr) {
    batch.add_event("recovery_inconsistent_assignment", id, "{\"task\":" + json_string_literal(label) + "}");
    return batch;
  }
  // A draining worker keeps that status although it still holds a task; setting it to working
  // would undo the drain.
  if (member->status != TeamMemberStatus::kDraining) {
    member->status = TeamMemberStatus::kWorking;
    batch.changes.emplace_back(SetMemberStatus{id, "working", false});
  }
  batch.add_event(kind, id,
                  "{\"task\":" + json_string_literal(label) + ",\"rebuilt\":" + (rebuilt ? "true" : "false") + "}");
  // The cancellation test comes first, so a run being cancelled spends no injection budget. The
  // message sequence advances only when a recap is really queued; a deferred one uses up no
  // number.
  if (run.runtime.cancellation == TeamCancellationState::kActive && consume_injection_budget(coordinator, now_ms)) {
    const std::uint64_t sequence = ++coordinator.message_sequence;
    batch.add_message(id, format_recovery_recap(sequence, *task, rebuilt), "recovery");
  } else {
    batch.add_event("recovery_recap_deferred", id, "{\"task\":" + json_string_literal(label) + "}");
  }
  return batch;
}

// Empties the member's task field in the same step that reads it, so a second call finds no task
// to return. The member's status is left to the caller.
ReturnedWork take_member_work(TeamCoordinator& coordinator, TeamMember& member) {
  ReturnedWork work;
  work.task = std::exchange(member.current_task, std::nullopt);
  work.released = take_team_claims_for_member(coordinator.claims, member.session_id);
  if (work.task) {
    std::vector<TeamClaim> more = take_team_claims_for_task(coordinator.claims, *work.task);
    work.released.insert(work.released.end(), std::make_move_iterator(more.begin()),
                         std::make_move_iterator(more.end()));
    if (TeamTask* task = find_team_task(coordinator, *work.task)) {
      task->status = TeamTaskStatus::kTodo;
      task->assigned.reset();
    }
  }
  return work;
}

std::string returned_task_suffix(const ReturnedWork& work) {
  return work.task ? "; " + *work.task + " returned to the board" : std::string();
}

// Several claims can name one task while the queued release works per task: claims for t1, t2, t1
// queue two releases, t1 then t2.
void queue_claim_releases(TeamChangeBatch& batch, const std::vector<TeamClaim>& released) {
  std::vector<std::string_view> seen;
  for (const TeamClaim& claim : released) {
    if (std::ranges::find(seen, claim.task_id) != seen.end()) continue;
    seen.push_back(claim.task_id);
    batch.changes.emplace_back(ReleaseTaskClaims{claim.task_id});
  }
}

TeamChangeBatch record_member_crash(TeamRunState& run, std::string_view session_id, std::int64_t now_ms) {
  TeamChangeBatch batch;
  TeamCoordinator& coordinator = run.coordinator;
  TeamMember* member = find_team_member(coordinator, session_id);
  // A member crashed before is recorded again; a closed one is gone.
  if (member == nullptr || member->status == TeamMemberStatus::kClosed) return batch;
  const std::string id(session_id);
  const bool worker = member->role == TeamRole::kWorker;
  coordinator.member_texts.erase(id);
  // The turn slots are given up before the assignment pass further down, which then works with the
  // crashed member's slots already free.
  release_member_turn_slots(run.runtime, session_id);
  member->status = TeamMemberStatus::kCrashed;
  const ReturnedWork work = take_member_work(coordinator, *member);
  add_digest_line(coordinator, fmt::format("{} crashed{}.", member->name, returned_task_suffix(work)));
  batch.changes.emplace_back(PersistTasks{});
  queue_claim_releases(batch, work.released);
  batch.changes.emplace_back(SetMemberStatus{id, "crashed", true});
  batch.add_event("member_crashed", id,
                  "{\"returnedTask\":" + (work.task ? json_string_literal(*work.task) : std::string("null")) + "}");
  batch.changed = true;
  if (worker) {
    assign_team_task(run, batch, now_ms);
    deliver_team_digest(run, batch, now_ms);
    return batch;
  }
  // Without its lead the team's automation stops until the run is resumed.
  coordinator.paused = true;
  // A run already being cancelled keeps its phase; only an active one is marked failed.
  if (run.runtime.cancellation == TeamCancellationState::kActive) run.runtime.phase = TeamRunPhase::kFailed;
  batch.changes.emplace_back(SetRunStatus{"interrupted"});
  batch.add_event("lead_crashed_automation_stopped", id, "{}");
  return batch;
}

}  // namespace qz::team
