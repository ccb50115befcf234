/*
 * Ends step attempts in the database, as a success or as a failure or cancellation, and records
 * each end as a run event. Both writers follow one path: check the authority and the status,
 * encode the output, update the row under a fence on its id and old status, append the event, then
 * read the row back. The success path for agent tasks wraps the completion writer with a binding
 * event before it and a proof check after it. The search for an available success proof picks
 * between that path and the durable proofs of other nodes, and writes nothing when it finds none.
 */
#include "orchestration/terminal/backend_step_transitions.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/terminal/agent_completion_binding.hpp"
#include "orchestration/terminal/agent_terminal_proof.hpp"
#include "orchestration/terminal/proof_only_completion.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kCompletionContext = "Apply backend V2 step completion failed";
constexpr std::string_view kTerminalContext = "Apply backend V2 terminal proof failed";
constexpr std::string_view kLostFence = "step lost its exact active status fence";

// The parameters are bound by position in apply_backend_step_completion, so the two must change
// together. COALESCE lets a NULL parameter keep the column, while error_message is cleared
// outright so that a succeeded row carries no old diagnostic. ?9 stamps both finished_at and
// updated_at, and ?11 is the status the caller read.
constexpr std::string_view kCompleteSql =
    "UPDATE orchestration_step_attempts SET status = 'succeeded', session_id = COALESCE(?1, session_id), "
    "worktree_path = COALESCE(?2, worktree_path), branch = COALESCE(?3, branch), "
    "output_json = COALESCE(?4, output_json), error_message = NULL, cost_usd = ?5, cost_usd_known = ?6, "
    "input_tokens = COALESCE(?7, input_tokens), output_tokens = COALESCE(?8, output_tokens), finished_at = ?9, "
    "updated_at = ?9 WHERE id = ?10 AND status = ?11";

// Only the output falls back to the stored value here; cost and token counts are overwritten,
// because the negative authority carries the full usage. Session, worktree and branch are not
// touched, so a failed attempt still shows where it ran.
constexpr std::string_view kTerminateSql =
    "UPDATE orchestration_step_attempts SET status = ?1, output_json = COALESCE(?2, output_json), "
    "error_message = ?3, cost_usd = ?4, cost_usd_known = ?5, input_tokens = ?6, output_tokens = ?7, "
    "finished_at = ?8, updated_at = ?8 WHERE id = ?9 AND status = ?10";

// The statuses a success may start from. Pending and ready are in neither this set nor
// is_terminal, so such an attempt can be failed or cancelled but not completed.
bool is_active(OrchestrationStepStatus status) {
  return status == OrchestrationStepStatus::kRunning || status == OrchestrationStepStatus::kVerifying ||
         status == OrchestrationStepStatus::kWaitingApproval || status == OrchestrationStepStatus::kMerging;
}

bool is_terminal(OrchestrationStepStatus status) {
  return status == OrchestrationStepStatus::kSucceeded || status == OrchestrationStepStatus::kFailed ||
         status == OrchestrationStepStatus::kSkipped || status == OrchestrationStepStatus::kCancelled;
}

// An absent output stays nullopt and reaches the SQL as NULL, which COALESCE reads as keep the
// column. A present output is encoded whatever value it holds.
Result<std::optional<std::string>> encode_optional_output(const std::optional<json::Value>& output,
                                                          std::string_view label) {
  if (!output) return std::optional<std::string>{};
  QZ_TRY(std::string text, encode_json_column(*output, label));
  return std::optional<std::string>{std::move(text)};
}

// The written row must be exactly the one the caller read.
Result<void> check_fenced_update(Result<std::int64_t, storage::SqlError> changed, std::string_view context) {
  if (!changed) return fail(orchestration_sqlite_error(context, changed.error()));
  // Zero changed rows means that no row has both this id and the old status. For example, an
  // attempt read as running that has since become cancelled matches nothing, and the caller gets
  // the lost fence error instead of overwriting the cancellation.
  if (*changed != 1) return fail(orchestration_error_with_text(context, kLostFence));
  return {};
}

// The attempt must be the one read before the update, since its status becomes the "from" value. A
// missing session is written as an explicit JSON null, so the key is present in both cases.
json::Value status_changed_payload(const OrchestrationStepAttempt& attempt, OrchestrationStepStatus to,
                                   const std::optional<std::string>& session_id, json::Value error,
                                   std::string_view trigger) {
  json::Value session = session_id ? json::Value(*session_id) : json::Value(nullptr);
  return json::Object{{"attempt", attempt.attempt}, {"from", step_status_text(attempt.status)},
                      {"to", step_status_text(to)}, {"sessionId", std::move(session)},
                      {"error", std::move(error)},  {"trigger", trigger}};
}

// Looks the row up by run, node and attempt number after the update. The SQL may have kept old
// column values, so the result cannot be put together from the caller's input alone.
Result<OrchestrationStepAttempt> reread(storage::Connection& connection, const OrchestrationStepAttempt& attempt) {
  return read_step_attempt(connection, attempt.run_id, attempt.node_id, {true, attempt.attempt});
}

// An unknown cost passes, but a known one must be finite as well as non-negative, because positive
// infinity would pass the >= 0 test.
bool usage_is_finite_non_negative(const NegativeTerminalAuthority& authority) {
  const bool cost_ok = !authority.cost_usd || (std::isfinite(*authority.cost_usd) && *authority.cost_usd >= 0);
  return cost_ok && authority.input_tokens >= 0 && authority.output_tokens >= 0;
}

}  // namespace

// Worktree, branch and error stay absent and the target keeps its success default, so the
// completion writer leaves the stored worktree and branch as they are.
BackendStepCompletion agent_attestation_completion(std::string session_id, const AgentTerminalProof& proof) {
  BackendStepCompletion completion;
  completion.session_id = std::move(session_id);
  completion.output = proof.output;
  completion.cost_usd = proof.cost_usd;
  completion.input_tokens = proof.input_tokens;
  completion.output_tokens = proof.output_tokens;
  return completion;
}

Result<TransitionedAttempt> complete_attested_agent_task(storage::Connection& connection, const OrchestrationRun& run,
                                                         const OrchestrationStepAttempt& attempt,
                                                         const BackendStepCompletion& completion, std::int64_t now) {
  const std::string& session_id = *completion.session_id;
  // A copy of the attempt with the values that the update below will store. The binding is
  // computed from this copy because the event that carries it is appended before the row changes.
  // A field added to the completion that the binding covers must be set here too, or the binding
  // would describe a different row.
  OrchestrationStepAttempt would_be = attempt;
  would_be.status = OrchestrationStepStatus::kSucceeded;
  would_be.session_id = session_id;
  would_be.output = *completion.output;
  would_be.cost_usd = completion.cost_usd;
  would_be.input_tokens = *completion.input_tokens;
  would_be.output_tokens = *completion.output_tokens;
  QZ_TRY(std::string binding, agent_completion_binding(run.id, would_be, session_id));

  json::Value payload = json::Object{{"attempt", attempt.attempt},
                                     {"attemptId", attempt.id},
                                     {"sessionId", session_id},
                                     {"binding", std::move(binding)},
                                     {"authorityVersion", 1}};
  // Appended before the status change, so the proof comes first in the run's event order. If a
  // later step fails, this event has already been written, and only the caller's rollback removes
  // it.
  QZ_TRY(OrchestrationEvent completed,
         append_run_event(connection, run.id, attempt.node_id, "step.agent_completed", std::move(payload), now));
  // Takes the original attempt, not would_be: the status check and the SQL fence need the status
  // that is still stored, and would_be already says succeeded.
  QZ_TRY(TransitionedAttempt done,
         apply_backend_step_completion(connection, run, attempt, completion,
                                       mint_backend_completion_authority(run, attempt), "step.agent_completed", now));
  // Has to follow the update, because done.attempt is the row as read back. A failure here comes
  // after the row and both events were written, so the caller must not commit.
  QZ_TRY_VOID(verify_agent_completion_proof(connection, run, done.attempt));
  // The completion writer returned only its own status event, so the earlier proof event goes in
  // front to restore the append order.
  done.events.insert(done.events.begin(), std::move(completed));
  return done;
}

Result<TransitionedAttempt> apply_backend_step_completion(storage::Connection& connection, const OrchestrationRun& run,
                                                          const OrchestrationStepAttempt& attempt,
                                                          const BackendStepCompletion& completion,
                                                          std::optional<BackendCompletionAuthority> authority,
                                                          std::string_view trigger, std::int64_t now) {
  if (completion.target != OrchestrationStepStatus::kSucceeded) {
    return fail(orchestration_error_with_text("Apply V2 terminal step transition failed",
                                              "backend completion endpoint received a non-success target"));
  }
  // The authority is moved into this check and so is spent even if the status test below then
  // refuses the attempt.
  QZ_TRY_VOID(check_backend_completion_authority(true, completion.target, run.id, attempt, std::move(authority)));
  // A terminal attempt is refused here, whereas apply_backend_terminal_proof hands one back
  // unchanged. A caller that may replay a completion has to detect that beforehand, for which
  // step_outcome_matches compares the values.
  if (!is_active(attempt.status)) {
    return fail(invalid_orchestration_request(
        fmt::format("step status cannot transition from {} to succeeded", step_status_text(attempt.status))));
  }
  // Encoded before the update, so an output that cannot be encoded fails while the row is still
  // untouched.
  QZ_TRY(const std::optional<std::string> output, encode_optional_output(completion.output, "step output"));
  const std::string_view from = step_status_text(attempt.status);
  QZ_TRY_VOID(check_fenced_update(
      storage::execute_sql_with_params(connection, kCompleteSql, completion.session_id, completion.worktree_path,
                                       completion.branch, output, completion.cost_usd.value_or(0.0),
                                       completion.cost_usd.has_value(), completion.input_tokens,
                                       completion.output_tokens, now, attempt.id, from),
      kCompletionContext));

  // Repeats the COALESCE on session_id in kCompleteSql, so the event names the session that the
  // row holds after the update. With no session in the completion and "s1" on the attempt, both
  // say "s1".
  const std::optional<std::string>& session_id = completion.session_id ? completion.session_id : attempt.session_id;
  QZ_TRY(OrchestrationEvent event,
         append_run_event(
             connection, run.id, attempt.node_id, "step.status_changed",
             status_changed_payload(attempt, OrchestrationStepStatus::kSucceeded, session_id, nullptr, trigger), now));
  QZ_TRY(OrchestrationStepAttempt stored, reread(connection, attempt));
  return TransitionedAttempt{std::move(stored), {std::move(event)}};
}

Result<TransitionedAttempt> apply_backend_terminal_proof(storage::Connection& connection, const OrchestrationRun& run,
                                                         const OrchestrationStepAttempt& attempt,
                                                         const NegativeTerminalAuthority& authority, std::int64_t now) {
  if (authority.target != OrchestrationStepStatus::kFailed && authority.target != OrchestrationStepStatus::kCancelled) {
    return fail(
        orchestration_error_with_text(kTerminalContext, "negative terminal authority received a non-negative status"));
  }
  // Trimming serves only this test; the row and the event receive the diagnostic as given.
  if (trim_white_space(authority.diagnostic).empty()) {
    return fail(
        orchestration_error_with_text(kTerminalContext, "negative terminal authority has no canonical diagnostic"));
  }
  if (!usage_is_finite_non_negative(authority)) {
    return fail(
        orchestration_error_with_text(kTerminalContext, "native terminal usage is not finite and non-negative"));
  }
  // Keeps the first end that was recorded: a late failure cannot replace a success, and a repeated
  // call adds no second event.
  if (is_terminal(attempt.status)) return TransitionedAttempt{attempt, {}};

  QZ_TRY(const std::optional<std::string> output,
         encode_optional_output(authority.output, "backend terminal proof output"));
  // The fence uses whatever non-terminal status was read, pending and ready included, so an
  // attempt that never started can be ended as well.
  QZ_TRY_VOID(check_fenced_update(
      storage::execute_sql_with_params(connection, kTerminateSql, step_status_text(authority.target), output,
                                       authority.diagnostic, authority.cost_usd.value_or(0.0),
                                       authority.cost_usd.has_value(), authority.input_tokens, authority.output_tokens,
                                       now, attempt.id, step_status_text(attempt.status)),
      kTerminalContext));
  // The attempt's own session is correct here because kTerminateSql does not change that column.
  // The diagnostic goes into both the row and the event's error.
  QZ_TRY(OrchestrationEvent event,
         append_run_event(connection, run.id, attempt.node_id, "step.status_changed",
                          status_changed_payload(attempt, authority.target, attempt.session_id,
                                                 json::Value(authority.diagnostic), authority.trigger),
                          now));
  QZ_TRY(OrchestrationStepAttempt stored, reread(connection, attempt));
  return TransitionedAttempt{std::move(stored), {std::move(event)}};
}

Result<std::optional<TransitionedAttempt>> apply_available_success_proof(storage::Connection& connection,
                                                                         const OrchestrationRun& run,
                                                                         const OrchestrationStepAttempt& attempt,
                                                                         const json::Value& node, std::int64_t now) {
  const std::string* kind = plan::string_member(node, "kind");
  if (kind == nullptr) {
    return fail(invalid_orchestration_request(fmt::format("V2 node {} has no kind", attempt.node_id)));
  }
  if (*kind == "agent_task") {
    if (plan::is_writer(node)) return std::optional<TransitionedAttempt>{};
    QZ_TRY(std::optional<AgentTerminalProof> proof,
           read_agent_terminal_proof(connection, run.id, attempt.node_id, attempt.attempt, attempt.session_id));
    // An attested failure or cancellation is not an error here. It yields none, which leaves the
    // attempt unchanged.
    if (!proof || proof->outcome != AgentTerminalOutcome::kSucceeded) return std::optional<TransitionedAttempt>{};
    const json::Value* workspace = node.find("workspace");
    const std::string* access = workspace != nullptr ? plan::string_member(*workspace, "access") : nullptr;
    // Tested only once a successful attestation exists, so a node without one yields none whatever
    // its workspace says. Not being a writer is not enough: a missing workspace or access member
    // is refused just like another access value.
    if (access == nullptr || *access != "read_only") {
      return fail(invalid_orchestration_request(
          fmt::format("V2 agent success proof requires read-only workspace authority for {}", attempt.node_id)));
    }
    // An attestation exists only for a bound session.
    QZ_TRY(TransitionedAttempt done,
           complete_attested_agent_task(connection, run, attempt,
                                        agent_attestation_completion(*attempt.session_id, *proof), now));
    return std::optional<TransitionedAttempt>{std::move(done)};
  }

  auto derived = derive_proof_only_completion(connection, run, attempt);
  if (!derived) {
    // An invalid-request error from the derivation is its way of saying that the proofs do not
    // show a success. Other errors, such as a failed read, must stay errors, or they would pass
    // for a missing proof.
    if (is_invalid_orchestration_request(derived.error())) return std::optional<TransitionedAttempt>{};
    return fail(std::move(derived).error());
  }
  QZ_TRY(std::optional<BackendCompletionAuthority> authority,
         authorize_proof_only_completion(connection, run, attempt));
  // Deriving the completion and authorizing it are separate steps, and a derived completion
  // without an authority is not written.
  if (!authority) return std::optional<TransitionedAttempt>{};
  QZ_TRY(TransitionedAttempt done,
         apply_backend_step_completion(connection, run, attempt, *derived, std::move(*authority),
                                       "step.backend_proof_validated", now));
  return std::optional<TransitionedAttempt>{std::move(done)};
}

// The comparison runs one way: a value absent from the completion matches anything stored. A
// wanted branch "b" against no stored branch is false, while no wanted branch against a stored "b"
// is true. The attempt's status is not compared.
bool step_outcome_matches(const OrchestrationStepAttempt& attempt, const BackendStepCompletion& completion) {
  const auto same_text = [](const std::optional<std::string>& wanted, const std::optional<std::string>& stored) {
    return !wanted || (stored && *stored == *wanted);
  };
  if (!same_text(completion.session_id, attempt.session_id) ||
      !same_text(completion.worktree_path, attempt.worktree_path) || !same_text(completion.branch, attempt.branch)) {
    return false;
  }
  // A completion writes error_message as NULL, so one that carries an error has no stored
  // counterpart.
  if (completion.error) return false;
  if (completion.output && !(*completion.output == attempt.output)) return false;
  // A known cost needs a known stored cost of exactly the same value; 0.0 does not match an
  // unknown cost, although the cost column holds 0.0 in both cases.
  if (completion.cost_usd && !(attempt.cost_usd && *attempt.cost_usd == *completion.cost_usd)) return false;
  if (completion.input_tokens && *completion.input_tokens != attempt.input_tokens) return false;
  if (completion.output_tokens && *completion.output_tokens != attempt.output_tokens) return false;
  return true;
}

}  // namespace qz::orchestration
