/*
 * Moves an assigned task to another worker in two stages. The entry function checks the request
 * and changes the in-memory run without suspending, collecting the durable changes and the message
 * in a batch. The coroutine holds the registry lock just for that stage, then has the supervision
 * step carry the batch out.
 */
#include "team/run/team_task_reassignment.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/time/clock.hpp"
#include "team/economics/team_injection_budget.hpp"
#include "team/state/team_registry.hpp"
#include "team/supervision/team_reply_intake.hpp"
#include "team/supervision/team_supervision.hpp"
#include "team/waves/team_assignment_planner.hpp"
#include "team/waves/team_assignment_step.hpp"

namespace qz::team {

Result<TeamChangeBatch, std::string> reassign_team_task_entry(TeamRunState& run, std::string_view task_label,
                                                              std::string_view target_session_id,
                                                              std::int64_t now_ms) {
  TeamCoordinator& coordinator = run.coordinator;
  TeamMember* target = find_team_member(coordinator, target_session_id);
  if (target == nullptr) return fail(fmt::format("unknown team member {}", target_session_id));
  // Idle status alone is not enough: a worker that still holds a current task or is marked
  // uncoordinated is refused as well.
  if (target->role != TeamRole::kWorker || target->status != TeamMemberStatus::kIdle || target->current_task ||
      target->uncoordinated) {
    return fail(fmt::format("worker {} is not available for reassignment", target_session_id));
  }
  TeamTask* task = find_team_task(coordinator, task_label);
  if (task == nullptr) return fail(fmt::format("unknown team task {}", task_label));
  if (task->status == TeamTaskStatus::kDone) {
    return fail(fmt::format("completed task {} cannot be reassigned", task->label));
  }
  if (!task->assigned) {
    return fail(fmt::format("task {} is not currently assigned; normal scheduling will place it", task->label));
  }
  if (*task->assigned == target_session_id) {
    return fail(fmt::format("task {} is already assigned to {}", task->label, target_session_id));
  }
  // Last of the refusals because it spends: a request turned down above costs no budget, and
  // nothing below can refuse after the charge.
  if (!consume_injection_budget(coordinator, now_ms)) return fail(std::string("Team injection budget is exhausted"));

  const std::string label = task->label;
  // Copied before the hand-over gives the task its new holder, because the event below still has
  // to name the old one.
  const std::string previous = *task->assigned;
  // Taken out before the hand-over, so the count covers the old claims alone; it decides whether a
  // release is recorded.
  const auto removed = take_team_claims_for_task(coordinator.claims, label).size();
  return_member_to_idle(coordinator, previous);
  task->summary.reset();
  const TeamAssignment assignment = hand_task_to_member(coordinator, *task, *target, now_ms);
  const std::string note = fmt::format("{} reassigned to {}.", label, target_session_id);
  // A note still pending is not repeated: moving T1 to B, then to C, then back to B leaves one "T1
  // reassigned to B.".
  if (std::ranges::find(coordinator.pending_notes, note) == coordinator.pending_notes.end()) {
    coordinator.pending_notes.push_back(note);
  }

  TeamChangeBatch batch;
  batch.changes.emplace_back(PersistTasks{});
  // The release stands ahead of the replacement since changes are applied in order; the other way
  // round it would drop the new holder's claims.
  if (removed > 0) batch.changes.emplace_back(ReleaseTaskClaims{label});
  batch.changes.emplace_back(ReplaceTaskClaims{label, assignment.session_id, task->files, assignment.generation});
  batch.changes.emplace_back(SetMemberStatus{assignment.session_id, "working", false});
  batch.add_event("task_reassigned", assignment.session_id,
                  fmt::format("{{\"task\":{},\"previousSessionId\":{}}}", json_string_literal(label),
                              json_string_literal(previous)));
  batch.add_message(assignment.session_id, assignment.text, "assignment");
  // Called once the assignment is queued, so a digest message added here comes behind it.
  deliver_team_digest(run, batch, now_ms);
  batch.changed = true;
  return batch;
}

boost::asio::awaitable<Result<void, std::string>> reassign_team_task(shell::ApplicationHandle app,
                                                                     TeamSessionTables tables, TeamRegistry& registry,
                                                                     std::string run_id, std::string task_label,
                                                                     std::string target_session_id) {
  TeamChangeBatch batch;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(std::string("unknown team run"));
    // A refusal leaves the coroutine here, releasing the lock, and no batch is carried out.
    QZ_CO_TRY(batch, reassign_team_task_entry(found->second, task_label, target_session_id, time::unix_millis()));
  }
  co_await advance_team_run(app, tables, registry, run_id, std::move(batch));
  co_return Result<void, std::string>{};
}

}  // namespace qz::team
