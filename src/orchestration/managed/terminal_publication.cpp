/*
 * Turns the end state of an agent turn into a stored attestation, or into a value that tells the
 * caller its usage is unattested. Publication settles the slot under the turn lock, works on a
 * copy of it, and checks the reported cost against the frozen profile before it writes. The
 * outcome can then go to the second function, which acts on the unattested alternative alone, so a
 * caller can take the run's fence between the two calls. Failed lookups and writes are errors,
 * whereas usage that cannot be accounted for is an outcome.
 */
#include "orchestration/managed/terminal_publication.hpp"

#include <fmt/format.h>

#include "orchestration/managed/frozen_step_profile.hpp"
#include "orchestration/store/agent_terminal_attestation.hpp"
#include "orchestration/store/unattested_usage.hpp"
#include "orchestration/terminal/provider_terminal_usage.hpp"

namespace qz::orchestration::managed {
namespace {

// A cancelled outcome leaves the switch for the final return, which also catches a value outside
// the enumerators. With no default label, a compiler that checks enum switches can point out an
// outcome added later.
AgentTerminalOutcome stored_outcome(TerminalOutcome outcome) {
  switch (outcome) {
    case TerminalOutcome::kSucceeded:
      return AgentTerminalOutcome::kSucceeded;
    case TerminalOutcome::kFailed:
      return AgentTerminalOutcome::kFailed;
    case TerminalOutcome::kCancelled:
      break;
  }
  return AgentTerminalOutcome::kCancelled;
}

// The slot after the teardown or a pending failure has been recorded; the
// completed envelope is marked handed out.
Result<TerminalSlot, std::string> settle_slot(OrchestrationSessionEntry& entry) {
  auto turn = entry.turn_state.lock();
  if (!turn) return fail(std::string(kTurnStateUnavailable));
  TurnState& state = **turn;
  // A terminal already recorded is left alone, so a repeated call does not overwrite it. Otherwise
  // teardown is considered before a pending failure: a dispatched turn with both is recorded as
  // cancelled by the teardown. With neither, the slot stays without a terminal.
  if (!state.has_terminal()) {
    if (entry.teardown_requested.load()) {
      if (state.turn_dispatched) {
        record_teardown_cancelled_terminal(state);
      } else {
        record_teardown_cancellation(state, kTeardownBeforeEnvelope);
      }
    } else if (state.turn_dispatched && state.failure_text) {
      // Copied first, because record_turn_failure receives the very state that owns this text and
      // is free to change it.
      const std::string failure = *state.failure_text;
      record_turn_failure(state, TerminalOutcome::kFailed, failure);
    }
  }
  if (std::holds_alternative<ManagedTerminalEnvelope>(state.terminal)) state.terminal_handed_out = true;
  // Returns a copy, so the caller can use the envelope after the lock is gone, and the slot stays
  // filled for a repeated call.
  return state.terminal;
}

}  // namespace

Result<ManagedTerminalOutcome, std::string> publish_managed_terminal(ManagedSessionRegistry& registry,
                                                                     storage::Database& database,
                                                                     std::string_view session_id) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const EntryHandle entry, registry.find(id));
  if (!entry || entry->purpose != OrchestrationSessionPurpose::kAgentTurn) return ManagedTerminalOutcome{};
  QZ_TRY(const OrchestrationAgentSessionOwner owner, agents::check_orchestration_session_input(entry->owner));
  QZ_TRY(const TerminalSlot slot, settle_slot(*entry));
  // A failed terminal skips the profile lookup and the cost check; its message becomes the reason
  // for the unattested usage.
  if (const auto* failed = std::get_if<FailedTerminal>(&slot)) {
    return ManagedTerminalOutcome(UnattestedTerminal{owner, failed->message});
  }
  const auto* envelope = std::get_if<ManagedTerminalEnvelope>(&slot);
  // No envelope here means that the turn has no terminal, no teardown request and no pending
  // failure of a dispatched turn. Nothing is written, and a later call can still publish.
  if (envelope == nullptr) return ManagedTerminalOutcome{};

  QZ_TRY(const FrozenStepProfile profile,
         resolve_frozen_step_profile(database, owner, OrchestrationSessionPurpose::kAgentTurn));
  if (!profile.agent) return fail(std::string("Managed agent terminal has no frozen provider route"));
  // A cost the attestation could not account for is unattested usage, not
  // an error: the caller fails the step with the refusal.
  if (auto usable = check_provider_terminal_usage(database, owner.run_id, *profile.agent, envelope->cost_usd);
      !usable.has_value()) {
    return ManagedTerminalOutcome(UnattestedTerminal{owner, std::move(usable).error()});
  }
  const AttemptSession where{owner.run_id, owner.step_id, owner.attempt, id};
  const AgentTerminal terminal{.outcome = stored_outcome(envelope->outcome),
                               .output = envelope->output,
                               .error = envelope->error,
                               .cost_usd = envelope->cost_usd,
                               .input_tokens = static_cast<std::int64_t>(envelope->input_tokens),
                               .output_tokens = static_cast<std::int64_t>(envelope->output_tokens)};
  // Unlike a refused cost, a failed write is an error: settlement stops before it closes the
  // session, and the envelope is still in the slot for the next call.
  if (auto recorded = record_agent_terminal_attestation(database, where, terminal); !recorded.has_value()) {
    return fail(fmt::format("Failed to durably publish managed agent terminal: {}", recorded.error().display()));
  }
  return ManagedTerminalOutcome(TerminalPublished{});
}

Result<std::vector<OrchestrationEvent>, std::string> terminalize_unattested_usage(
    storage::Database& database, WriterMergesInFlight& merges, const ManagedTerminalOutcome& outcome) {
  const auto* unattested = std::get_if<UnattestedTerminal>(&outcome);
  if (unattested == nullptr) return std::vector<OrchestrationEvent>{};
  // The store's events go back to the caller; nothing here emits them.
  auto events = terminalize_unattested_provider_usage(database, merges, unattested->owner.run_id,
                                                      unattested->owner.step_id, unattested->owner.attempt,
                                                      unattested->message);
  if (!events.has_value()) {
    return fail(fmt::format("Failed to durably terminalize unattested managed usage: {}", events.error().display()));
  }
  return std::move(*events);
}

}  // namespace qz::orchestration::managed
