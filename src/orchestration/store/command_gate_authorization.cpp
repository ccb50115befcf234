/*
 * Turns an approved tool approval into permission to run one command, at most once per request
 * digest. The request is checked and its cwd resolved first, because the digest is computed over
 * the resolved path. One transaction then checks admission, the step's binding and the approval,
 * and finally looks for an execution under that digest. If there is none it reserves one and
 * returns the digest; a completed one returns its stored result, and any other is refused.
 */
#include "orchestration/store/command_gate_authorization.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "orchestration/approvals/approval_binding.hpp"
#include "orchestration/approvals/approval_request_digest.hpp"
#include "orchestration/approvals/gate_admission.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/stored_records.hpp"
#include "orchestration/start/start_request_checks.hpp"
#include "orchestration/store/store_frame.hpp"
#include "orchestration/store/workspace_paths_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

Result<void> check_gate_request(const CommandGateRequest& r) {
  QZ_TRY_VOID(require_orchestration_field(r.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(r.step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(r.binding_key, "bindingKey"));
  QZ_TRY_VOID(require_orchestration_field(r.snapshot_sha, "snapshotSha"));
  QZ_TRY_VOID(require_orchestration_field(r.approval_id, "approvalId"));
  QZ_TRY_VOID(require_orchestration_field(r.cwd, "cwd"));
  QZ_TRY_VOID(require_orchestration_field(r.command, "command"));
  QZ_TRY_VOID(require_orchestration_field(r.execution_id, "executionId"));
  if (r.attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  // The timeout is unsigned here but is cast to a signed 64-bit integer for the digest and the
  // binding check. 9223372036854775807 passes; one more would turn negative in the cast, so it is
  // refused, as is 0.
  if (r.timeout_ms == 0 || r.timeout_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(invalid_orchestration_request("timeoutMs must fit the positive durable integer range"));
  }
  return {};
}

// A missing value on the approval never matches.
bool same(const std::optional<std::string>& stored, std::string_view wanted) { return stored && *stored == wanted; }

// Compares every field as well as the digest, so the approval's own columns must agree with the
// request too. The cwd is the resolved path passed in, not r.cwd, which may be spelled
// differently. An absent attempt or timeout on the approval fails the comparison just as absent
// text does.
bool approval_matches(const OrchestrationApproval& a, const CommandGateRequest& r, std::string_view cwd,
                      std::string_view hash) {
  return a.kind == "tool" && a.run_id == r.run_id && same(a.step_id, r.step_id) && a.attempt == r.attempt &&
         same(a.binding_key, r.binding_key) && same(a.snapshot_sha, r.snapshot_sha) && same(a.command, r.command) &&
         same(a.cwd, cwd) && a.timeout_ms == r.timeout_ms && same(a.request_hash, hash);
}

struct ExecutionRow {
  std::string status;
  std::optional<std::string> result_json;
  std::optional<std::string> error_message;
};

// Reads by position, so the order must follow the SELECT in authorize_in_transaction: status,
// result, error.
Result<ExecutionRow, storage::SqlError> decode_execution_row(const storage::Row& row) {
  ExecutionRow out;
  QZ_TRY(out.status, row.text(0));
  QZ_TRY(out.result_json, row.optional_text(1));
  QZ_TRY(out.error_message, row.optional_text(2));
  return out;
}

// No branch allows a second run. A completed execution hands back its result, a failed one has
// used up the grant, and any other status counts as unfinished and must be settled before the
// request can be answered.
Result<CommandGateAuthorization> answer_existing_execution(const ExecutionRow& row) {
  if (row.status == "completed") {
    if (!row.result_json) {
      return fail(
          orchestration_error_with_text("Decode durable command execution failed", "completed row has no result"));
    }
    // Only whether it is JSON; the record itself is read by the caller.
    if (auto parsed = json::parse(*row.result_json); !parsed) {
      return fail(orchestration_json_error("Decode durable command execution result failed", parsed.error()));
    }
    // The stored text is passed on as it was, not re-encoded from the parsed value.
    return CommandGateAuthorization(StoredCommandGateResult{*row.result_json});
  }
  if (row.status == "failed") {
    return fail(invalid_orchestration_request("command grant was already consumed by a failed execution: " +
                                              row.error_message.value_or("unknown execution failure")));
  }
  return fail(
      invalid_orchestration_request("command grant has an unfinished execution; recovery must settle it before retry"));
}

// All checks and the reservation share one transaction, so what was checked still holds when the
// row is inserted. Admission, binding and approval come before the execution lookup, which means a
// stored result is also withheld from a request that no longer passes them.
Result<CommandGateAuthorization> authorize_in_transaction(storage::Connection& connection, const CommandGateRequest& r,
                                                          const std::string& cwd, const std::string& hash,
                                                          const CommandWorkspacePaths& paths, std::int64_t now) {
  // Pins the admission check to the same millisecond that is stored as created_at, instead of
  // reading the time again.
  const time::ManualClock at_now(time::from_unix_millis(now));
  QZ_TRY(const std::optional<std::int64_t> deadline,
         admit_command_gate(connection, r.run_id, r.step_id, r.attempt, at_now));
  (void)deadline;  // the gate's spawn step bounds the process by it
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, r.run_id));
  const auto timeout = static_cast<std::int64_t>(r.timeout_ms);
  QZ_TRY_VOID(check_step_approval_binding(
      connection, run, {r.step_id, r.attempt, "tool", r.binding_key, true, r.command, cwd, timeout, &paths}));
  static const std::string approval_sql =
      fmt::format("SELECT {} FROM orchestration_approvals WHERE id = ?1", kApprovalColumns);
  auto approval = storage::query_optional_row(connection, approval_sql, decode_approval_row, r.approval_id);
  if (!approval) return fail(orchestration_sqlite_error("Read command gate approval failed", approval.error()));
  if (!approval->has_value()) {
    return fail(invalid_orchestration_request(fmt::format("approval {} does not exist", r.approval_id)));
  }
  const OrchestrationApproval& granted = **approval;
  // Tested before the field comparison, so a pending or rejected approval is reported by its
  // status even if it also belongs to another request.
  if (granted.status != "approved") {
    return fail(
        invalid_orchestration_request(fmt::format("approval {} is {}, not approved", r.approval_id, granted.status)));
  }
  if (!approval_matches(granted, r, cwd, hash)) {
    return fail(invalid_orchestration_request(
        fmt::format("approval {} does not authorize this exact command gate request", r.approval_id)));
  }
  auto existing = storage::query_optional_row(
      connection,
      "SELECT status, result_json, error_message FROM orchestration_command_executions WHERE request_hash = ?1",
      decode_execution_row, hash);
  if (!existing) return fail(orchestration_sqlite_error("Read durable command execution failed", existing.error()));
  if (existing->has_value()) return answer_existing_execution(**existing);
  // The row starts as reserved, the only status that the completion and failure updates accept.
  // The caller's execution id is stored so that recovery can name this exact execution.
  auto reserved = storage::execute_sql_with_params(
      connection,
      "INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, binding_key, "
      "execution_id, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'reserved', ?8)",
      hash, r.approval_id, r.run_id, r.step_id, r.attempt, r.binding_key, r.execution_id, now);
  if (!reserved) return fail(orchestration_sqlite_error("Reserve durable command execution failed", reserved.error()));
  // A digest tells the caller to run the command and settle the row under that key; a
  // StoredCommandGateResult means there is nothing left to run.
  return CommandGateAuthorization(hash);
}

}  // namespace

Result<CommandGateAuthorization> authorize_command_gate(storage::Database& database, const CommandGateRequest& request,
                                                        const time::Clock& clock) {
  QZ_TRY_VOID(check_gate_request(request));
  // Resolved before hashing, so two spellings of one directory, such as /w/a and /w/b/../a with no
  // links involved, give the same digest and find the same execution.
  auto canonical = canonical_utf8_path(request.cwd);
  if (!canonical) {
    return fail(invalid_orchestration_request("cannot canonicalize command gate cwd: " + canonical.error()));
  }
  const std::string cwd = std::move(*canonical);
  const auto timeout = static_cast<std::int64_t>(request.timeout_ms);
  // The approval id and execution id are left out of the digest. A retry with a fresh execution id
  // therefore arrives at the same row and gets its outcome instead of a second reservation.
  const std::string hash =
      approval_request_digest({"tool", request.run_id, request.step_id, request.attempt, request.binding_key,
                               request.snapshot_sha, request.command, cwd, timeout});
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.lock = "Lock orchestration command authorization failed",
                                           .begin = "Begin orchestration command authorization failed",
                                           .commit = "Commit command execution reservation failed"};
  const CommandWorkspaceKey workspace{request.run_id, request.step_id, request.attempt};
  // The request already names its workspace, so the key callback returns it without using the
  // connection. The paths found for that key are handed to the second callback for the binding
  // check.
  return in_transaction_with_workspace_paths(
      database, kContexts,
      [&](storage::Connection&) -> Result<std::optional<CommandWorkspaceKey>> { return workspace; },
      [&](storage::Connection& connection, StoreCommit&, const CommandWorkspacePaths& paths) {
        return authorize_in_transaction(connection, request, cwd, hash, paths, now);
      });
}

}  // namespace qz::orchestration
