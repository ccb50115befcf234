/*
 * Runs two coordination steps on a live run: giving out the current wave's tasks, and sending the
 * lead its status digest. Both change the run state directly but only record outside effects in
 * the batch, for the caller to apply. A wave passes through several calls: the first asks for its
 * admission, later ones assign tasks once `admitted_wave` matches, and a last one asks for
 * verification when no task is left to work on.
 */
#include "team/waves/team_assignment_step.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "team/economics/team_capacity.hpp"
#include "team/economics/team_injection_budget.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "team/waves/team_assignment_planner.hpp"

namespace qz::team {

// Tasks done and awaiting verification give the wave; one still to do or assigned gives nothing,
// and so does a wave with every task done, since nothing is left to verify.
std::optional<std::uint64_t> wave_ready_for_verification(const TeamCoordinator& coordinator) {
  const auto wave = current_team_wave(coordinator);
  if (!wave) return std::nullopt;
  bool awaiting = false;
  for (const TeamTask& task : coordinator.tasks) {
    if (task.wave_index != *wave) continue;
    if (task.status == TeamTaskStatus::kAwaitingVerification) {
      awaiting = true;
    } else if (task.status != TeamTaskStatus::kDone) {
      return std::nullopt;
    }
  }
  return awaiting ? wave : std::nullopt;
}

void assign_team_task(TeamRunState& run, TeamChangeBatch& batch, std::int64_t now_ms) {
  if (run.runtime.cancellation != TeamCancellationState::kActive) return;
  TeamCoordinator& coordinator = run.coordinator;
  const auto wave = current_team_wave(coordinator);
  std::uint64_t ready = 0;
  if (wave) {
    ready = static_cast<std::uint64_t>(std::ranges::count_if(coordinator.tasks, [&](const TeamTask& task) {
      return task.wave_index == *wave && task.status == TeamTaskStatus::kTodo;
    }));
  }
  std::uint64_t busy = 0;
  std::uint64_t live = 0;
  for (const TeamMember& member : coordinator.members) {
    if (member.busy()) ++busy;
    if (member.role == TeamRole::kWorker && member.live()) ++live;
  }
  // Set before the admission gate, so the limit is fresh even when the step returns there, and the
  // planner below works with this call's figure. `busy` covers every member, `live` only workers.
  coordinator.worker_limit = decide_worker_parallelism(run.runtime, ready, busy, live);

  // Nothing is assigned in an unadmitted wave. The request is repeated on each call until
  // `admitted_wave`, which is not set here, matches.
  if (wave && run.admitted_wave != wave) {
    batch.admit_wave = wave;
    return;
  }
  const auto assignments = plan_team_assignments(coordinator, now_ms);
  if (!assignments.empty() && run.runtime.cancellation == TeamCancellationState::kActive) {
    run.runtime.phase = TeamRunPhase::kExecuting;
  }
  for (const TeamAssignment& assignment : assignments) {
    std::vector<std::string> globs;
    if (const TeamTask* task = find_team_task(coordinator, assignment.task)) globs = task->files;
    batch.changes.emplace_back(PersistTasks{});
    // The globs are the batch's own copy, and the generation ties the stored claims to this
    // particular assignment.
    batch.changes.emplace_back(
        ReplaceTaskClaims{assignment.task, assignment.session_id, std::move(globs), assignment.generation});
    batch.changes.emplace_back(SetMemberStatus{assignment.session_id, "working", false});
    batch.add_event("task_assigned", assignment.session_id, "{\"task\":" + json_string_literal(assignment.task) + "}");
    batch.add_message(assignment.session_id, assignment.text, "assignment");
  }
  if (!assignments.empty()) batch.changed = true;

  if (run.runtime.cancellation != TeamCancellationState::kActive || coordinator.paused || coordinator.degraded ||
      coordinator.pending_verification) {
    return;
  }
  const auto verify = wave_ready_for_verification(coordinator);
  // `verification_wave` remembers the request, so a further call with the same wave still waiting
  // does not ask twice.
  if (verify && verify == run.admitted_wave && run.verification_wave != verify) {
    run.verification_wave = verify;
    run.runtime.phase = TeamRunPhase::kQuiescing;
    batch.verify_wave = verify;
    batch.changed = true;
  }
}

void deliver_team_digest(TeamRunState& run, TeamChangeBatch& batch, std::int64_t now_ms) {
  TeamCoordinator& coordinator = run.coordinator;
  if (coordinator.pending_notes.empty() && coordinator.digest_lines.empty()) return;
  const TeamMember* lead = find_team_member(coordinator, coordinator.lead_session_id);
  // Returning here keeps the notes and lines queued for a later call.
  if (lead == nullptr || !lead->live() || coordinator.paused) return;
  if (!can_admit_root_turn(run.runtime, coordinator.lead_session_id)) return;
  if (!coordinator.breaker_tripped) {
    prune_injection_window(coordinator, now_ms);
    // Old deliveries are pruned first, then counted: with a cap of 10, the tenth in the window is
    // sent and the next trips the breaker.
    if (coordinator.delivery_times.size() < coordinator.cap_per_hour) {
      coordinator.delivery_times.push_back(now_ms);
      std::vector<std::string> lines = std::move(coordinator.pending_notes);
      for (std::string& line : coordinator.digest_lines) lines.push_back(std::move(line));
      // A moved-from vector has no guaranteed content, so both lists are emptied explicitly;
      // otherwise lines could be sent again.
      coordinator.pending_notes.clear();
      coordinator.digest_lines.clear();
      const std::uint64_t sequence = ++coordinator.message_sequence;
      batch.add_event("digest_sent", coordinator.lead_session_id, fmt::format("{{\"lines\":{}}}", lines.size()));
      batch.add_message(coordinator.lead_session_id, format_status_digest(sequence, lines), "digest");
      batch.changed = true;
      return;
    }
    coordinator.breaker_tripped = true;
  }
  // Reached with the breaker tripped: lines are kept as notes without repeats, so notes A with
  // lines A, B, B become A, B.
  for (std::string& line : coordinator.digest_lines) {
    if (std::ranges::find(coordinator.pending_notes, line) == coordinator.pending_notes.end()) {
      coordinator.pending_notes.push_back(std::move(line));
    }
  }
  coordinator.digest_lines.clear();
}

}  // namespace qz::team
