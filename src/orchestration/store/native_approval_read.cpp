/*
 * Reads one approval together with the run and step facts that must still hold for it to be
 * confirmed, and fails at the first one that does not. read_native_approval opens the transaction
 * and passes read_tool_workspace_key to it, so that the workspace paths of a tool approval are at
 * hand when read_native_in_transaction checks the binding. The checks run from the approval row
 * outwards to its run, its attempt, its binding and, for a merge, the writer's branch.
 */
#include "orchestration/store/native_approval_read.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "orchestration/approvals/approval_binding.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/store/store_frame.hpp"
#include "orchestration/store/workspace_paths_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

Result<NativeApprovalView> read_native_in_transaction(storage::Connection& connection, std::string_view approval_id,
                                                      const CommandWorkspacePaths& paths) {
  static const std::string sql = fmt::format("SELECT {} FROM orchestration_approvals WHERE id = ?1", kApprovalColumns);
  auto row = storage::query_optional_row(connection, sql, decode_approval_row, approval_id);
  if (!row) return fail(orchestration_sqlite_error("Read native orchestration approval failed", row.error()));
  if (!row->has_value()) {
    return fail(invalid_orchestration_request(fmt::format("approval {} does not exist", approval_id)));
  }
  // The row is moved into the view at once and the checks below read it through a reference, so
  // the view must stay in place until they are done.
  NativeApprovalView view{std::move(**row), {}, {}};
  const OrchestrationApproval& a = view.approval;
  // Tested before the run is read, so an approval already decided in a run that has since ended is
  // reported as not pending, not as belonging to an ended run.
  if (a.status != "pending") {
    return fail(invalid_orchestration_request(fmt::format("approval {} is {}, not pending", approval_id, a.status)));
  }
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, a.run_id));
  if (is_terminal_run_status(run.status)) {
    return fail(invalid_orchestration_request(
        fmt::format("approval {} cannot be confirmed after run became {}", approval_id, run_status_text(run.status))));
  }
  // step_id, attempt and binding_key are optional in the row; each is proved present before the
  // calls below dereference it.
  if (!a.step_id) return fail(invalid_orchestration_request("native approval is missing stepId"));
  if (!a.attempt) return fail(invalid_orchestration_request("native approval is missing attempt"));
  QZ_TRY_VOID(require_latest_approval_attempt(connection, a.run_id, *a.step_id, *a.attempt));
  if (!a.binding_key) return fail(invalid_orchestration_request("native approval is missing bindingKey"));
  std::optional<std::int64_t> timeout;
  if (a.timeout_ms) timeout = static_cast<std::int64_t>(*a.timeout_ms);
  // Turns an optional string into an optional view without copying; the views point into the
  // approval held by the view, which outlives the binding check.
  auto view_of = [](const std::optional<std::string>& t) {
    return t ? std::optional<std::string_view>(*t) : std::nullopt;
  };
  // The binding is checked against the approval's own stored values, with the snapshot passed only
  // as present or absent and the command, directory and timeout left empty when the row has none.
  QZ_TRY_VOID(check_step_approval_binding(connection, run,
                                          {*a.step_id, *a.attempt, a.kind, *a.binding_key, a.snapshot_sha.has_value(),
                                           view_of(a.command), view_of(a.cwd), timeout, &paths}));
  // Only a merge needs the writer's attempt. It is read by its exact number, so the branch shown
  // belongs to the attempt the approval names.
  if (a.kind == "merge") {
    QZ_TRY(const OrchestrationStepAttempt writer,
           read_step_attempt(connection, a.run_id, *a.step_id, {true, *a.attempt}));
    // A blank branch counts as missing, so a merge view that is returned names a source branch.
    if (!writer.branch || is_blank(*writer.branch)) {
      return fail(invalid_orchestration_request(
          fmt::format("merge approval writer {} has no durable source branch", *a.step_id)));
    }
    view.source_branch = writer.branch;
  }
  view.project_path = run.project_path;
  return view;
}

// A tool approval's step attempt, whose workspace the read checks
// again; any other approval checks none, and what is wrong with it is told by
// the read itself.
auto read_tool_workspace_key(std::string_view approval_id) {
  // The lambda keeps a view of the id, not a copy, so the caller's string must live until the
  // transaction has run.
  return [approval_id](storage::Connection& connection) -> Result<std::optional<CommandWorkspaceKey>> {
    auto row = storage::query_optional_row(
        connection,
        "SELECT run_id, step_id, attempt FROM orchestration_approvals WHERE id = ?1 AND kind = 'tool' AND step_id IS "
        "NOT NULL AND attempt IS NOT NULL",
        [](const storage::Row& r) -> Result<CommandWorkspaceKey, storage::SqlError> {
          CommandWorkspaceKey key;
          QZ_TRY(key.run_id, r.text(0));
          QZ_TRY(key.step_id, r.text(1));
          QZ_TRY(key.attempt, r.int64(2));
          return key;
        },
        approval_id);
    // No matching row is a success with an empty key: an unknown id, another kind or a missing
    // step or attempt ends up there, and the main read then reports the precise reason.
    if (!row) return fail(orchestration_sqlite_error("Read native orchestration approval failed", row.error()));
    return std::move(*row);
  };
}

}  // namespace

Result<NativeApprovalView> read_native_approval(storage::Database& database, std::string_view approval_id) {
  QZ_TRY_VOID(require_orchestration_field(approval_id, "approvalId"));
  // A deferred SQLite transaction takes no write lock at its start, which suits a read that
  // changes nothing.
  static constexpr StoreContexts kContexts{.lock = "Lock native orchestration approval failed",
                                           .begin = "Begin native approval read failed",
                                           .commit = "Commit native approval read failed",
                                           .mode = storage::Transaction::Mode::kDeferred};
  return in_transaction_with_workspace_paths(
      database, kContexts, read_tool_workspace_key(approval_id),
      [&](storage::Connection& connection, StoreCommit&, const CommandWorkspacePaths& paths) {
        return read_native_in_transaction(connection, approval_id, paths);
      });
}

}  // namespace qz::orchestration
