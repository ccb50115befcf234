/*
 * Turns the lead's verification report into task states, follow-up messages and events. A report
 * is first matched by wave and fingerprint against the verdict the run expects, then applied to
 * the wave's waiting tasks. A mismatch or an invalid task list goes to the rejection path, which
 * asks the lead again or pauses the coordinator. An accepted report clears the expectation, queues
 * the durable changes and moves on to assigning work. Callers get a change batch back; nothing is
 * sent or stored here.
 */
#include "team/supervision/team_verdict.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "team/economics/team_injection_budget.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "team/waves/team_assignment_step.hpp"
#include "utils/redaction.hpp"

namespace qz::team {

namespace {

// Folds only A to Z and leaves other bytes alone, so the result does not depend on the locale:
// "API-Fix" becomes "api-fix".
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Any status other than kFail reads as "pass".
std::string_view verdict_status_text(TeamVerificationStatus status) {
  return status == TeamVerificationStatus::kFail ? "fail" : "pass";
}

// Reasons may quote what the lead wrote; events are stored and broadcast.
}  // namespace

// Checks the wave and every named label before touching a task, so a report with one bad label
// changes nothing. Waves count from zero inside and from one in messages: index 2 is reported as
// "wave 3". An empty list of failed tasks marks every waiting task of the wave done.
Result<void, std::string> apply_wave_verdict(TeamCoordinator& coordinator, std::uint64_t wave,
                                             const std::vector<std::string>& failed_tasks, std::string_view summary) {
  if (current_team_wave(coordinator) != wave) return fail(fmt::format("wave {} is no longer current", wave + 1));
  std::set<std::string> failed;
  // The set collapses repeats that differ only in case, so "API" and "api" count as one failed
  // task.
  for (const std::string& label : failed_tasks) failed.insert(ascii_lower(label));
  for (const std::string& label : failed) {
    const bool pending = std::ranges::any_of(coordinator.tasks, [&](const TeamTask& task) {
      return task.wave_index == wave && task.status == TeamTaskStatus::kAwaitingVerification &&
             team_labels_equal(task.label, label);
    });
    if (!pending) return fail("verification named unknown or non-pending task " + label);
  }
  bool settled = false;
  for (TeamTask& task : coordinator.tasks) {
    if (task.wave_index != wave || task.status != TeamTaskStatus::kAwaitingVerification) continue;
    settled = true;
    if (failed.contains(ascii_lower(task.label))) {
      // A failed task reopens without an assignee and keeps its earlier summary: "Parser done"
      // with the verdict "tests red" becomes "Parser done", a line break, then "Verification
      // failed: tests red".
      task.status = TeamTaskStatus::kTodo;
      task.assigned.reset();
      task.summary = task.summary.value_or("") + "\nVerification failed: " + std::string(summary);
    } else {
      task.status = TeamTaskStatus::kDone;
    }
  }
  // Reached only with an empty failed list, since any named label has already been matched to a
  // waiting task.
  if (!settled) return fail(fmt::format("wave {} has no pending verification", wave + 1));
  return {};
}

namespace {

// The re-ask quotes `error` as the lead's block errors read; the events carry
// `reason`, the same words without the error's prefix.
TeamChangeBatch reask_or_pause(TeamRunState& run, const ExpectedVerdict& expected, const TeamProtocolError& error,
                               std::string_view reason, std::int64_t now_ms) {
  TeamCoordinator& coordinator = run.coordinator;
  TeamChangeBatch batch;
  // A re-ask needs three things: none made yet for this request, an untripped breaker, and room in
  // the hourly budget. With a cap of 5 and 4 deliveries left after pruning, the re-ask becomes the
  // fifth; with 5 left, the breaker trips and the coordinator pauses.
  if (!expected.reasked && !coordinator.breaker_tripped) {
    prune_injection_window(coordinator, now_ms);
    if (coordinator.delivery_times.size() < coordinator.cap_per_hour) {
      coordinator.delivery_times.push_back(now_ms);
      // Makes the next rejection of this request pause instead of asking again.
      if (coordinator.pending_verification) coordinator.pending_verification->reasked = true;
      const std::uint64_t sequence = ++coordinator.message_sequence;
      batch.add_message(coordinator.lead_session_id,
                        format_verification_reask(sequence, error, expected.wave, expected.fingerprint),
                        "verification_reask");
      batch.add_event("verification_reask", coordinator.lead_session_id, team_wave_reason_payload(expected.wave, reason));
      batch.changed = true;
      return batch;
    }
    coordinator.breaker_tripped = true;
  }
  coordinator.paused = true;
  batch.add_event("verification_paused", coordinator.lead_session_id, team_wave_reason_payload(expected.wave, reason));
  batch.changed = true;
  return batch;
}

}  // namespace

// For a plain reason, which is wrapped as a schema error for the lead while the events carry it
// unwrapped.
TeamChangeBatch reject_verification_report(TeamRunState& run, const ExpectedVerdict& expected, std::string_view reason,
                                           std::int64_t now_ms) {
  return reask_or_pause(run, expected, team_schema_error(std::string(reason)), reason, now_ms);
}

// For an error that already has its protocol form; its text serves as the event reason.
TeamChangeBatch reject_verification_report(TeamRunState& run, const ExpectedVerdict& expected,
                                           const TeamProtocolError& error, std::int64_t now_ms) {
  return reask_or_pause(run, expected, error, team_protocol_error_text(error), now_ms);
}

// Without an expected verdict the report is ignored and an empty batch returned. A rejected report
// leaves the expectation in place, so a corrected one can still be matched.
TeamChangeBatch apply_verification_report(TeamRunState& run, const TeamVerification& verdict, bool from_cache,
                                          std::int64_t now_ms) {
  TeamCoordinator& coordinator = run.coordinator;
  ExpectedVerdict expected;
  if (coordinator.pending_verification) {
    expected = {coordinator.pending_verification->fingerprint, coordinator.pending_verification->wave,
                coordinator.pending_verification->reasked};
  } else if (run.verification_wave) {
    // With no request pending, the fingerprint is taken from the report itself, so only the wave
    // can mismatch.
    expected = {verdict.fingerprint, *run.verification_wave, false};
  } else {
    return {};
  }
  if (verdict.wave != expected.wave || verdict.fingerprint != expected.fingerprint) {
    return reject_verification_report(run, expected, "wave or fingerprint does not match the request", now_ms);
  }
  if (auto settled = apply_wave_verdict(coordinator, verdict.wave, verdict.failed_tasks, verdict.summary); !settled) {
    return reject_verification_report(run, expected, settled.error(), now_ms);
  }
  coordinator.pending_verification.reset();
  run.verification_wave.reset();
  // A run under cancellation keeps its phase, so a late verdict does not put it back to
  // dispatching.
  if (run.runtime.cancellation == TeamCancellationState::kActive) run.runtime.phase = TeamRunPhase::kDispatching;

  TeamChangeBatch batch;
  const std::string_view status = verdict_status_text(verdict.status);
  batch.changes.emplace_back(PersistTasks{});
  batch.changes.emplace_back(
      CompleteVerification{verdict.fingerprint, json::encode_text(verdict), status, verdict.wave, from_cache});
  json::Array failed;
  for (const std::string& label : verdict.failed_tasks) failed.emplace_back(label);
  // The event carries the zero-based wave, unlike the error texts. Fingerprint and labels go
  // through the JSON writer because they may contain quotes.
  batch.add_event(
      from_cache ? "verification_cache_hit" : "verification_completed", coordinator.lead_session_id,
      fmt::format("{{\"wave\":{},\"fingerprint\":{},\"status\":\"{}\",\"failedTasks\":{}}}", verdict.wave,
                  json_string_literal(verdict.fingerprint), status, json::to_string(json::Value(std::move(failed)))));
  batch.changed = true;
  assign_team_task(run, batch, now_ms);
  return batch;
}

}  // namespace qz::team
