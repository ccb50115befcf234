/*
 * Stores and reads back the terminal result of an agent session as one row per run, step and
 * attempt. Recording validates the terminal and encodes its output before a transaction opens,
 * then checks the run, the attempt and its session binding inside it. With no row present it
 * inserts one; otherwise the stored row is compared with the terminal and is never changed.
 * Reading takes only the store lock, decodes the row that the same SELECT column order yields, and
 * validates it again before handing it out.
 */
#include "orchestration/store/agent_terminal_attestation.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/json/parse.hpp"
#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// These words are what the outcome column holds and what a replay and parse_outcome compare
// against, so changing one makes rows already stored unreadable.
std::string_view outcome_text(AgentTerminalOutcome outcome) {
  switch (outcome) {
    case AgentTerminalOutcome::kSucceeded:
      return "succeeded";
    case AgentTerminalOutcome::kFailed:
      return "failed";
    case AgentTerminalOutcome::kCancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumerators, which is then written as a failure and never
  // as a success.
  return "failed";
}

// Runs before any database work, so a malformed terminal is refused without opening a transaction.
Result<void> check_terminal(const AttemptSession& w, const AgentTerminal& t) {
  QZ_TRY_VOID(require_orchestration_field(w.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(w.step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(w.session_id, "sessionId"));
  if (w.attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  // An absent cost passes, as does 0; -0.01, an infinity or a NaN is refused. NaN needs the
  // isfinite test to be caught with a clear meaning.
  const bool cost_ok = !t.cost_usd || (std::isfinite(*t.cost_usd) && *t.cost_usd >= 0);
  if (!cost_ok || t.input_tokens < 0 || t.output_tokens < 0) {
    return fail(invalid_orchestration_request("agent terminal usage must be finite and non-negative"));
  }
  // Error and outcome must agree both ways: success with an error is refused, and so is a failure
  // or cancellation whose error is absent or only white space. The replay comparison relies on
  // this, since a success then has no error on either side.
  if (t.outcome == AgentTerminalOutcome::kSucceeded) {
    if (t.error) return fail(invalid_orchestration_request("a successful agent terminal cannot carry an error"));
  } else if (!t.error || is_blank(*t.error)) {
    return fail(invalid_orchestration_request("a failed or cancelled agent terminal requires an error"));
  }
  return {};
}

// The row as stored, with outcome and output still text. cost_usd means something only while
// cost_known is true.
struct StoredAttestation {
  std::string session_id;
  std::string outcome;
  std::string output_json;
  std::optional<std::string> error;
  double cost_usd = 0;
  bool cost_known = false;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

// Columns are read by position, so both SELECT lists in this code must keep the order session,
// outcome, output, error, cost, known flag, input tokens, output tokens.
Result<StoredAttestation, storage::SqlError> decode_stored(const storage::Row& row) {
  StoredAttestation out;
  QZ_TRY(out.session_id, row.text(0));
  QZ_TRY(out.outcome, row.text(1));
  QZ_TRY(out.output_json, row.text(2));
  QZ_TRY(out.error, row.optional_text(3));
  QZ_TRY(out.cost_usd, row.real(4));
  QZ_TRY(out.cost_known, row.boolean(5));
  QZ_TRY(out.input_tokens, row.int64(6));
  QZ_TRY(out.output_tokens, row.int64(7));
  return out;
}

// Returns true for a new or identical row, false when the run or node is not one to attest, and an
// error for a stale attempt, another session or a differing terminal.
Result<bool> record_attestation_in_transaction(storage::Connection& connection, StoreCommit& commit,
                                               const AttemptSession& w, const AgentTerminal& t,
                                               const std::string& output_text, const time::Clock& clock) {
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, w.run_id));
  // A missing version, a double such as 2.0 and any number other than 2 all count as not
  // applicable and give false instead of an error.
  const json::Value* version = run.plan.find("schemaVersion");
  if (version == nullptr || version->is_double() || version->as_u64() != 2)
    return false;  // rolled back, nothing written
  QZ_TRY(const OrchestrationStepAttempt current, read_step_attempt(connection, w.run_id, w.step_id, {true, w.attempt}));
  QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, w.run_id, w.step_id, {}));
  // If attempt 1 reports after attempt 2 has become the latest, the report is refused, so a
  // superseded session cannot add a result.
  if (latest.attempt != w.attempt) {
    return fail(invalid_orchestration_request(
        fmt::format("attempt {} is stale for step {}; latest attempt is {}", w.attempt, w.step_id, latest.attempt)));
  }
  if (current.session_id != w.session_id) {
    return fail(invalid_orchestration_request(
        fmt::format("session {} does not match the durable writer binding for step {} attempt {}", w.session_id,
                    w.step_id, w.attempt)));
  }
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, w.step_id));
  // Tested after the attempt and session checks, so a wrong session on another kind of node gets
  // an error, not false.
  if (frozen_node_kind(*node) != "agent_task") return false;
  auto stored = storage::query_optional_row(
      connection,
      "SELECT session_id, outcome, output_json, error_message, cost_usd, cost_usd_known, input_tokens, output_tokens "
      "FROM orchestration_agent_terminal_attestations WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3",
      decode_stored, w.run_id, w.step_id, w.attempt);
  // Two layers are checked: the outer one says whether the query failed, the inner one whether a
  // row was found.
  if (!stored)
    return fail(orchestration_sqlite_error("Read agent terminal attestation handoff failed", stored.error()));
  if (!stored->has_value()) {
    // An absent cost is written as 0.0 with the known flag false, which keeps it distinct from a
    // reported cost of 0, stored with the flag true.
    auto inserted = storage::execute_sql_with_params(
        connection,
        "INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, outcome, "
        "output_json, error_message, cost_usd, cost_usd_known, input_tokens, output_tokens, created_at) VALUES (?1, "
        "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        w.run_id, w.step_id, w.attempt, w.session_id, outcome_text(t.outcome), output_text,
        t.outcome == AgentTerminalOutcome::kSucceeded ? std::nullopt : t.error, t.cost_usd.value_or(0.0),
        t.cost_usd.has_value(), t.input_tokens, t.output_tokens, time::unix_millis(clock));
    if (!inserted) {
      return fail(orchestration_sqlite_error("Persist agent terminal attestation handoff failed", inserted.error()));
    }
    return true;
  }
  const StoredAttestation& s = **stored;
  // The stored text is parsed so that outputs are compared as JSON values and not byte by byte.
  auto stored_output = json::parse(s.output_json);
  if (!stored_output) {
    return fail(orchestration_json_error("Decode agent terminal attestation handoff failed", stored_output.error()));
  }
  // Costs are compared only when one is given. Stored 0.0 with the flag false matches a terminal
  // without a cost, but a terminal reporting 0 differs in the flag and is refused.
  const bool same = s.session_id == w.session_id && s.outcome == outcome_text(t.outcome) &&
                    *stored_output == t.output && s.error == t.error && s.cost_known == t.cost_usd.has_value() &&
                    (!t.cost_usd || s.cost_usd == *t.cost_usd) && s.input_tokens == t.input_tokens &&
                    s.output_tokens == t.output_tokens;
  if (!same) {
    return fail(invalid_orchestration_request(
        fmt::format("agent terminal attestation for step {} attempt {} is immutable", w.step_id, w.attempt)));
  }
  // Nothing was inserted on this path; the new context lets a failing commit be reported as that
  // of a replay.
  commit.set_context("Commit agent terminal attestation replay failed");
  return true;
}

// Inverts outcome_text by trying each outcome, so the two cannot drift apart in spelling. A new
// outcome must be added to this list as well as to the switch. The match is exact: "Failed" gives
// nothing.
std::optional<AgentTerminalOutcome> parse_outcome(std::string_view text) {
  for (AgentTerminalOutcome o :
       {AgentTerminalOutcome::kSucceeded, AgentTerminalOutcome::kFailed, AgentTerminalOutcome::kCancelled}) {
    if (outcome_text(o) == text) return o;
  }
  return std::nullopt;
}

// Turns a raw row into the public type and fails on an unknown outcome, unparsable output or bad
// usage, so a caller never receives a partly decoded attestation.
Result<AgentTerminalAttestation> decode_attestation(const StoredAttestation& s) {
  const std::optional<AgentTerminalOutcome> outcome = parse_outcome(s.outcome);
  if (!outcome) {
    return fail(orchestration_error_with_text("Decode agent terminal attestation failed", "stored outcome is invalid"));
  }
  auto output = json::parse(s.output_json);
  if (!output) return fail(orchestration_json_error("Decode agent terminal attestation output failed", output.error()));
  if (!std::isfinite(s.cost_usd) || s.cost_usd < 0 || s.input_tokens < 0 || s.output_tokens < 0) {
    return fail(orchestration_error_with_text("Validate agent terminal attestation failed",
                                              "stored usage is not finite and non-negative"));
  }
  // Initialised by position: the order must follow the struct's declaration, and swapping the two
  // token counts would still compile.
  return AgentTerminalAttestation{*outcome,     std::move(*output), s.error,        s.cost_usd,
                                  s.cost_known, s.input_tokens,     s.output_tokens};
}

}  // namespace

Result<std::optional<AgentTerminalAttestation>> read_agent_terminal_attestation(storage::Database& database,
                                                                                const AttemptSession& w) {
  QZ_TRY_VOID(require_orchestration_field(w.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(w.step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(w.session_id, "sessionId"));
  if (w.attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  return with_store_lock(
      database, "Lock agent terminal attestation failed",
      [&](storage::Connection& connection) -> Result<std::optional<AgentTerminalAttestation>> {
        // The session is part of the WHERE clause, so a row from another session looks the same as
        // no row: a successful result holding nothing.
        auto stored = storage::query_optional_row(
            connection,
            "SELECT session_id, outcome, output_json, error_message, cost_usd, cost_usd_known, input_tokens, "
            "output_tokens FROM orchestration_agent_terminal_attestations WHERE run_id = ?1 AND step_id = ?2 AND "
            "attempt = ?3 AND session_id = ?4",
            decode_stored, w.run_id, w.step_id, w.attempt, w.session_id);
        if (!stored) return fail(orchestration_sqlite_error("Read agent terminal attestation failed", stored.error()));
        if (!stored->has_value()) return std::optional<AgentTerminalAttestation>{};
        QZ_TRY(AgentTerminalAttestation attestation, decode_attestation(**stored));
        return std::optional<AgentTerminalAttestation>(std::move(attestation));
      });
}

Result<bool> record_agent_terminal_attestation(storage::Database& database, const AttemptSession& where,
                                               const AgentTerminal& terminal, const time::Clock& clock) {
  QZ_TRY_VOID(check_terminal(where, terminal));
  // Encoded before the transaction, so an output that cannot be encoded fails early. The text goes
  // into the insert, while a replay compares the original value.
  QZ_TRY(const std::string output_text, encode_json_column(terminal.output, "agent terminal output"));
  static constexpr StoreContexts kContexts{.lock = "Lock agent terminal attestation handoff failed",
                                           .begin = "Begin agent terminal attestation handoff failed",
                                           .commit = "Commit agent terminal attestation handoff failed"};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) {
    return record_attestation_in_transaction(connection, commit, where, terminal, output_text, clock);
  });
}

}  // namespace qz::orchestration
