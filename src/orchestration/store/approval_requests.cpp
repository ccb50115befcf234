/*
 * Creates, lists and decides the approvals of a run. A request is first validated and normalised
 * without the database, then a transaction checks the run, the attempt and the binding, and either
 * returns an equal bound approval already stored or inserts a pending one. A decision moves a
 * pending approval to approved or rejected once, and only while its run is not terminal and its
 * attempt, if it has one, is still the latest. Each insert or decision appends its run event in
 * the same transaction, so approval and event are committed together.
 */
#include "orchestration/store/approval_requests.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "orchestration/approvals/approval_binding.hpp"
#include "orchestration/approvals/approval_request_digest.hpp"
#include "orchestration/approvals/command_workspace.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/store/store_frame.hpp"
#include "orchestration/store/workspace_paths_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// The request as it is stored and hashed.
struct NormalizedApproval {
  // The caller's id exactly as given when it is not blank, otherwise a new UUID.
  std::string id;
  // Trimmed, so " tool " falls under the stricter rules for "tool".
  std::string kind;
  std::optional<std::string> step_id;
  std::optional<std::int64_t> attempt;
  std::optional<std::string> snapshot_sha;
  std::optional<std::string> binding_key;
  // Set exactly when binding_key is; an approval without a binding has no digest and is never
  // matched as a replay.
  std::optional<std::string> request_hash;
  // Kept exactly as sent, surrounding white space included, unlike the trimmed fields.
  std::optional<std::string> command;
  // The canonical form of the requested directory, not the caller's spelling.
  std::optional<std::string> cwd;
  std::optional<std::int64_t> timeout_ms;
};

// Always fails. Wrapping it in QZ_TRY_VOID therefore leaves the calling function, even one whose
// Result holds another type.
Result<void> refuse(std::string_view message) { return fail(invalid_orchestration_request(message)); }

// Absent text is not blank: leaving a field out is allowed, sending it empty is not.
bool given_blank(const std::optional<std::string>& text) { return text && is_blank(*text); }

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(trim_white_space(*text));
}

// The view borrows from the optional passed in, which must outlive it; the callers here pass
// members of the normalised request, which outlives the call.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Checks each field alone. Which fields need one another is decided later in normalize_approval,
// on the trimmed values.
Result<void> check_approval_fields(const RequestOrchestrationApprovalInput& in) {
  if (is_blank(in.kind)) return refuse("approval kind must not be empty");
  if (is_blank(in.prompt)) return refuse("approval prompt must not be empty");
  if (given_blank(in.step_id)) return refuse("stepId must not be empty when provided");
  if (in.attempt && *in.attempt < 1) return refuse("approval attempt must be positive");
  if (given_blank(in.snapshot_sha)) return refuse("snapshotSha must not be blank when provided");
  if (given_blank(in.binding_key)) return refuse("bindingKey must not be blank when provided");
  if (given_blank(in.command)) return refuse("command must not be blank when provided");
  if (given_blank(in.cwd)) return refuse("cwd must not be blank when provided");
  if (in.timeout_ms && *in.timeout_ms == 0) return refuse("timeoutMs must be positive when provided");
  // The input is unsigned but the column is a signed 64-bit integer: 9223372036854775807 passes
  // and 9223372036854775808 is refused, so the later cast cannot turn negative.
  if (in.timeout_ms && *in.timeout_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return refuse("timeoutMs exceeds the durable integer range");
  }
  return {};
}

// Everything that needs no database, the cwd's resolution included: the
// file system is never read under the lock.
Result<NormalizedApproval> normalize_approval(const RequestOrchestrationApprovalInput& in) {
  QZ_TRY_VOID(check_approval_fields(in));
  NormalizedApproval n;
  n.kind = std::string(trim_white_space(in.kind));
  n.step_id = trimmed_text(in.step_id);
  n.attempt = in.attempt;
  n.snapshot_sha = trimmed_text(in.snapshot_sha);
  n.binding_key = trimmed_text(in.binding_key);
  n.command = in.command;
  if (in.cwd) {
    QZ_TRY(n.cwd, canonicalize_approval_cwd(*in.cwd));
  }
  if (in.timeout_ms) n.timeout_ms = static_cast<std::int64_t>(*in.timeout_ms);
  // From here on step and attempt are either both present or both absent. Later code dereferences
  // one after testing only the other, which would break without these two checks.
  if (n.step_id && !n.attempt) QZ_TRY_VOID(refuse("attempt is required for a step-scoped approval"));
  if (n.attempt && !n.step_id) QZ_TRY_VOID(refuse("stepId is required when approval attempt is provided"));
  // An approval without a binding may name a step or only the run, but it cannot carry execution
  // details that nothing would tie to a step.
  if (!n.binding_key && (n.command || n.cwd || n.timeout_ms)) {
    QZ_TRY_VOID(refuse("bindingKey is required when command, cwd, or timeoutMs is provided"));
  }
  // Testing the step is enough, since the checks above already make the attempt come with it.
  if (n.binding_key && !n.step_id) QZ_TRY_VOID(refuse("bound approvals require stepId and attempt"));
  // For a tool, every field that describes the command is mandatory; other kinds may be bound with
  // fewer.
  if (n.kind == "tool" && !(n.binding_key && n.snapshot_sha && n.command && n.cwd && n.timeout_ms)) {
    QZ_TRY_VOID(refuse("tool approvals require bindingKey, snapshotSha, command, cwd, and timeoutMs"));
  }
  // The digest covers the normalised values but neither the prompt nor the id. Asking again with
  // only a new prompt therefore gives the same digest and finds the stored approval, with its
  // first prompt.
  if (n.binding_key) {
    n.request_hash =
        approval_request_digest({n.kind, in.run_id, view_of(n.step_id), n.attempt, view_of(n.binding_key),
                                 view_of(n.snapshot_sha), view_of(n.command), view_of(n.cwd), n.timeout_ms});
  }
  n.id = in.id && !is_blank(*in.id) ? *in.id : ids::new_uuid_v4();
  return n;
}

// Formatted once on first use. The column list has to match what decode_approval_row reads.
const std::string& approval_by_id_sql() {
  static const std::string sql = fmt::format("SELECT {} FROM orchestration_approvals WHERE id = ?1", kApprovalColumns);
  return sql;
}

// Reads the row back on the same connection, so the caller gets what the table holds, including
// the status set by the SQL, and not a copy assembled from the input.
Result<OrchestrationApproval> reload_approval(storage::Connection& connection, std::string_view id) {
  auto row = storage::query_one_row(connection, approval_by_id_sql(), decode_approval_row, id);
  if (!row) return fail(orchestration_sqlite_error("Reload orchestration approval failed", row.error()));
  return std::move(*row);
}

// An absent value becomes JSON null, so an event payload has the same keys whether or not the
// field was given.
json::Value optional_json(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}
json::Value optional_json(const std::optional<std::int64_t>& number) {
  return number ? json::Value(*number) : json::Value(nullptr);
}

// Expects a normalised request. Checks come before the write: a terminal run, an outdated attempt
// or a failed binding check returns before anything is inserted.
Result<RequestedApproval> request_approval_in_transaction(storage::Connection& connection, StoreCommit& commit,
                                                          const RequestOrchestrationApprovalInput& in,
                                                          const NormalizedApproval& n,
                                                          const CommandWorkspacePaths& paths, std::int64_t now) {
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, in.run_id));
  if (is_terminal_run_status(run.status)) QZ_TRY_VOID(refuse("a terminal run cannot request approval"));
  if (n.step_id) QZ_TRY_VOID(require_latest_approval_attempt(connection, in.run_id, *n.step_id, *n.attempt));
  // The binding is checked before the replay lookup, so even a repeated request is refused once
  // its binding no longer passes.
  if (n.binding_key) {
    QZ_TRY_VOID(check_step_approval_binding(connection, run,
                                            {*n.step_id, *n.attempt, n.kind, *n.binding_key, n.snapshot_sha.has_value(),
                                             view_of(n.command), view_of(n.cwd), n.timeout_ms, &paths}));
    // A replay must match in run, step, attempt, kind, binding key and digest. The same key with
    // another timeout, say 5000 instead of 1000, is meant to differ in the digest and goes on to
    // the insert. Status is not part of the search, so the approval returned may already be
    // decided.
    static const std::string replay_sql = fmt::format(
        "SELECT {} FROM orchestration_approvals WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3 AND kind = ?4 "
        "AND binding_key = ?5 AND request_hash = ?6",
        kApprovalColumns);
    auto stored = storage::query_optional_row(connection, replay_sql, decode_approval_row, in.run_id, n.step_id,
                                              n.attempt, n.kind, n.binding_key, n.request_hash);
    if (!stored)
      return fail(orchestration_sqlite_error("Read idempotent orchestration approval failed", stored.error()));
    if (stored->has_value()) {
      commit.set_context("Commit idempotent approval read failed");
      // No event accompanies a replay, which tells the caller that there is nothing new to
      // publish.
      return RequestedApproval{std::move(**stored), std::nullopt};
    }
  }
  // Unbound requests come straight here, so sending one twice without an id asks for two separate
  // approvals.
  auto inserted = storage::execute_sql_with_params(
      connection,
      "INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, snapshot_sha, binding_key, request_hash, "
      "command, cwd, timeout_ms, kind, prompt, status, requested_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11, ?12, 'pending', ?13)",
      n.id, in.run_id, n.step_id, n.attempt, n.snapshot_sha, n.binding_key, n.request_hash, n.command, n.cwd,
      n.timeout_ms, n.kind, in.prompt, now);
  if (!inserted) return fail(orchestration_sqlite_error("Insert orchestration approval failed", inserted.error()));
  QZ_TRY(OrchestrationApproval approval, reload_approval(connection, n.id));
  // The payload identifies the approval but leaves out prompt, command and cwd; a reader of the
  // event has to fetch the approval for those. It carries the same time as requested_at.
  QZ_TRY(OrchestrationEvent event, append_run_event(connection, in.run_id, n.step_id, "approval.requested",
                                                    json::Object{{"approvalId", n.id},
                                                                 {"kind", n.kind},
                                                                 {"attempt", optional_json(n.attempt)},
                                                                 {"snapshotSha", optional_json(n.snapshot_sha)},
                                                                 {"bindingKey", optional_json(n.binding_key)},
                                                                 {"requestHash", optional_json(n.request_hash)}},
                                                    now));
  return RequestedApproval{std::move(approval), std::move(event)};
}

// Reads the approval first, because the run to check is known only from its row. All refusals come
// before the update.
Result<ResolvedApproval> resolve_approval_in_transaction(storage::Connection& connection,
                                                         const ResolveOrchestrationApprovalInput& in,
                                                         std::int64_t now) {
  auto row = storage::query_optional_row(connection, approval_by_id_sql(), decode_approval_row, in.approval_id);
  if (!row) return fail(orchestration_sqlite_error("Read orchestration approval failed", row.error()));
  if (!row->has_value()) {
    return fail(invalid_orchestration_request(fmt::format("approval {} does not exist", in.approval_id)));
  }
  const OrchestrationApproval approval = std::move(**row);
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, approval.run_id));
  // Tested before the approval's own status, so for an approval already decided in a finished run
  // the error names the run's status.
  if (is_terminal_run_status(run.status)) {
    return fail(invalid_orchestration_request(fmt::format("approval {} cannot be resolved after run became {}",
                                                          in.approval_id, run_status_text(run.status))));
  }
  if (approval.status != "pending") {
    return fail(
        invalid_orchestration_request(fmt::format("approval {} was already {}", in.approval_id, approval.status)));
  }
  // An approval asked for attempt 1 cannot be decided once attempt 2 is the latest. Approvals for
  // the whole run have no attempt and skip this.
  if (approval.attempt) {
    // Requests made here always pair the two, but the row is checked anyway because the next call
    // dereferences the step.
    if (!approval.step_id) {
      return fail(
          invalid_orchestration_request(fmt::format("approval {} has an attempt but no stepId", in.approval_id)));
    }
    QZ_TRY_VOID(require_latest_approval_attempt(connection, approval.run_id, *approval.step_id, *approval.attempt));
  }
  const std::string_view status = in.approved ? "approved" : "rejected";
  // The pending condition is repeated in the WHERE clause, so the statement itself cannot
  // overwrite an earlier decision.
  auto decided = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_approvals SET status = ?2, decided_at = ?3, decided_by = ?4, note = ?5 WHERE id = ?1 AND "
      "status = 'pending'",
      in.approval_id, status, now, in.decided_by, in.note);
  if (!decided) return fail(orchestration_sqlite_error("Resolve orchestration approval failed", decided.error()));
  // Zero changed rows would mean that the pending approval read above was not updated; failing
  // here keeps the resolved event from being appended for it.
  if (*decided != 1) {
    return fail(orchestration_error_with_text("Resolve orchestration approval failed",
                                              fmt::format("expected one changed row, found {}", *decided)));
  }
  QZ_TRY(OrchestrationEvent event, append_run_event(connection, approval.run_id, approval.step_id, "approval.resolved",
                                                    json::Object{{"approvalId", approval.id},
                                                                 {"status", status},
                                                                 {"attempt", optional_json(approval.attempt)},
                                                                 {"snapshotSha", optional_json(approval.snapshot_sha)}},
                                                    now));
  // The approval read earlier still says pending and lacks the decision, so the row is read again
  // for the reply.
  QZ_TRY(OrchestrationApproval stored, reload_approval(connection, in.approval_id));
  return ResolvedApproval{std::move(stored), std::move(event)};
}

}  // namespace

Result<RequestedApproval> request_orchestration_approval(storage::Database& database,
                                                         const RequestOrchestrationApprovalInput& input,
                                                         const time::Clock& clock) {
  QZ_TRY(const NormalizedApproval normalized, normalize_approval(input));
  // Read once, so the approval row and its event carry the same time. It is taken before the
  // transaction begins, so it marks the request and not the commit.
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.begin = "Begin approval request failed",
                                           .commit = "Commit orchestration approval failed"};
  // Stays empty unless this is a bound tool approval. The dereferences rely on normalize_approval,
  // which lets no binding key through without a step and an attempt.
  std::optional<CommandWorkspaceKey> workspace;
  if (normalized.binding_key && normalized.kind == "tool") {
    workspace = CommandWorkspaceKey{input.run_id, *normalized.step_id, *normalized.attempt};
  }
  // The key is already known from the request, so the first callback returns it without using its
  // connection; the paths arrive in the second one, where the binding check uses them.
  return in_transaction_with_workspace_paths(
      database, kContexts,
      [&](storage::Connection&) -> Result<std::optional<CommandWorkspaceKey>> { return workspace; },
      [&](storage::Connection& connection, StoreCommit& commit, const CommandWorkspacePaths& paths) {
        return request_approval_in_transaction(connection, commit, input, normalized, paths, now);
      });
}

// Oldest request first, with the id settling equal times so that the order is repeatable. The run
// itself is not looked up, so an unknown run is not reported as an error.
Result<std::vector<OrchestrationApproval>> list_orchestration_approvals(storage::Database& database,
                                                                        std::string_view run_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM orchestration_approvals WHERE run_id = ?1 ORDER BY requested_at, id", kApprovalColumns);
  static constexpr storage::ListSentences kSentences{
      "Prepare orchestration approval list failed: ", "List orchestration approvals failed: ",
      "Decode orchestration approvals failed: "};
  return with_store_lock(database, kLockOrchestrationDatabase, [&](storage::Connection& connection) {
    return storage::query_list(connection, sql, kSentences, decode_approval_row, run_id);
  });
}

Result<ResolvedApproval> resolve_orchestration_approval(storage::Database& database,
                                                        const ResolveOrchestrationApprovalInput& input,
                                                        const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(input.approval_id, "approvalId"));
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.begin = "Begin approval decision failed",
                                           .commit = "Commit orchestration approval failed"};
  // The commit handle goes unused, since a decision has no replay path: repeating one is refused
  // as already decided.
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit&) {
    return resolve_approval_in_transaction(connection, input, now);
  });
}

}  // namespace qz::orchestration
