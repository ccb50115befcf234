/*
 * Carries a wave from admission to the lead's verdict by editing the given run in place and
 * returning a batch with the matching events and messages. Each step compares its wave with the
 * run's state before it changes anything, so a result that arrives for another wave yields an
 * empty batch. A successful request_verification leaves pending_verification set; the two failure
 * recorders clear it together with verification_wave. Blocked and failed steps go through
 * pause_for, so a quota pause keeps its reason on those paths.
 */
#include "team/waves/team_wave_steps.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "team/economics/team_injection_budget.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "team/waves/team_assignment_step.hpp"

namespace qz::team {

namespace {

void pause_for(TeamCoordinator& coordinator, TeamPauseReason reason) {
  coordinator.paused = true;
  // A quota pause stays what it is: only a reopened budget lifts it.
  if (coordinator.pause_reason != TeamPauseReason::kQuota) coordinator.pause_reason = reason;
}

}  // namespace

TeamChangeBatch record_wave_admitted(TeamRunState& run, std::uint64_t wave, std::int64_t now_ms) {
  TeamChangeBatch batch;
  if (current_team_wave(run.coordinator) != wave) return batch;
  // The admitted wave is stored before assign_team_task runs on the same run, so the admission and
  // the tasks it hands out travel in one batch. Doubled braces are fmt escapes: wave 3 gives
  // {"wave":3}.
  run.admitted_wave = wave;
  batch.add_event("wave_admitted", std::nullopt, fmt::format("{{\"wave\":{}}}", wave));
  batch.changed = true;
  assign_team_task(run, batch, now_ms);
  return batch;
}

TeamChangeBatch record_wave_blocked(TeamRunState& run, std::uint64_t wave, std::string_view reason) {
  TeamChangeBatch batch;
  if (current_team_wave(run.coordinator) != wave) return batch;
  pause_for(run.coordinator, TeamPauseReason::kWaveBlocked);
  batch.add_event("wave_blocked", std::nullopt, team_wave_reason_payload(wave, reason));
  batch.changed = true;
  return batch;
}

TeamChangeBatch request_verification(TeamRunState& run, std::uint64_t wave, std::string_view base_checkpoint,
                                     std::string fingerprint, std::int64_t now_ms) {
  TeamChangeBatch batch;
  TeamCoordinator& coordinator = run.coordinator;
  if (run.runtime.cancellation != TeamCancellationState::kActive) return batch;
  // Three views must agree: the coordinator's current wave, the wave it finds ready, and the
  // reservation in verification_wave, which must already be held for this wave when the call
  // comes.
  if (current_team_wave(coordinator) != wave || wave_ready_for_verification(coordinator) != wave ||
      run.verification_wave != wave) {
    return batch;
  }
  // The request is an injected turn like any other: it draws on the hourly
  // budget, and a spent budget pauses the run instead of asking. A lead that
  // cannot take it is found out by the delivery, whose failure pauses the run
  // and gives the wave back for a later request.
  if (!coordinator.breaker_tripped) {
    // Old deliveries are pruned before counting, since a stale one would use up budget. With
    // cap_per_hour 4 and three left in the window, this request becomes the fourth; the next one
    // trips the breaker.
    prune_injection_window(coordinator, now_ms);
    if (coordinator.delivery_times.size() < coordinator.cap_per_hour) {
      coordinator.delivery_times.push_back(now_ms);
      std::vector<std::pair<std::string, std::string>> summaries;
      for (const TeamTask& task : coordinator.tasks) {
        if (task.wave_index == wave) summaries.emplace_back(task.label, task.summary.value_or("no worker summary"));
      }
      std::string context;
      // Notes come before digest lines, joined by single spaces. Both lists are emptied because
      // the message now carries their text; a request stopped by the budget leaves them in place.
      for (std::vector<std::string>* notes : {&coordinator.pending_notes, &coordinator.digest_lines}) {
        for (const std::string& note : *notes) context += (context.empty() ? "" : " ") + note;
        notes->clear();
      }
      if (!context.empty()) summaries.emplace_back("Coordination context", std::move(context));
      const std::uint64_t sequence = ++coordinator.message_sequence;
      // The fingerprint is copied, not moved, because the message and the event below still need
      // it.
      coordinator.pending_verification = PendingVerification{fingerprint, wave, false};
      // An existing pause reason is kept. The paused flag is not touched here, unlike in
      // pause_for.
      if (coordinator.pause_reason == TeamPauseReason::kNone) {
        coordinator.pause_reason = TeamPauseReason::kVerificationPending;
      }
      run.runtime.phase = TeamRunPhase::kVerifying;
      batch.add_message(coordinator.lead_session_id,
                        format_verification_request(sequence, wave, base_checkpoint, fingerprint, summaries),
                        "verification");
      batch.add_event("verification_requested", coordinator.lead_session_id,
                      fmt::format("{{\"wave\":{},\"fingerprint\":{}}}", wave, json_string_literal(fingerprint)));
      batch.changed = true;
      return batch;
    }
    coordinator.breaker_tripped = true;
  }
  pause_for(coordinator, TeamPauseReason::kVerificationBlocked);
  batch.add_event("verification_budget_blocked", std::nullopt, fmt::format("{{\"wave\":{}}}", wave));
  batch.changed = true;
  return batch;
}

TeamChangeBatch record_verification_outcome(TeamRunState& run, std::uint64_t wave, std::string_view reason) {
  TeamChangeBatch batch;
  if (run.verification_wave != wave) return batch;
  run.verification_wave.reset();
  run.coordinator.pending_verification.reset();
  pause_for(run.coordinator, TeamPauseReason::kVerificationBlocked);
  // After a stop was requested the phase is left alone, so a cancelled run is not relabelled as
  // failed.
  if (run.runtime.cancellation == TeamCancellationState::kActive) run.runtime.phase = TeamRunPhase::kFailed;
  batch.add_event("verification_blocked", std::nullopt, team_wave_reason_payload(wave, reason));
  batch.changed = true;
  return batch;
}

TeamChangeBatch record_verification_delivery_failure(TeamRunState& run, std::uint64_t wave, std::string_view reason) {
  TeamChangeBatch batch;
  TeamCoordinator& coordinator = run.coordinator;
  // The guard is the pending request, not the reservation. Since the request is cleared below, a
  // second failure report for it finds nothing and changes nothing.
  if (!coordinator.pending_verification || coordinator.pending_verification->wave != wave) return batch;
  run.verification_wave.reset();
  coordinator.pending_verification.reset();
  pause_for(coordinator, TeamPauseReason::kVerificationBlocked);
  if (run.runtime.cancellation == TeamCancellationState::kActive) run.runtime.phase = TeamRunPhase::kFailed;
  batch.add_event("verification_delivery_failed", coordinator.lead_session_id, team_wave_reason_payload(wave, reason));
  batch.changed = true;
  return batch;
}

}  // namespace qz::team
