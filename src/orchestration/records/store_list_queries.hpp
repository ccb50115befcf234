#pragma once
// The list queries of the orchestration store and its proof, merge-fence and
// recovery logic. Each steps through every row in result order and decodes
// it by column kind; the first failing step or column discards the rows read
// and fails the whole read ("Prepare ... failed: ", "Read ... failed: " or
// "Decode ... failed: " + cause). Statements come from the connection's
// cache. Read-only, inside the caller's lock and transaction.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "orchestration/records/row_reads.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct TerminalAccountingOwner {
  std::string node_id;
  std::int64_t attempt = 0;
};
struct SessionReviewExecution {
  std::string execution_id;
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string status;
  std::optional<std::string> result_json;
  std::optional<std::int64_t> dispatched_at;
};
struct ReservedReviewExecution {
  std::string execution_id;
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string session_id;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> dispatched_at;
};
struct ReservedCommandExecution {
  std::string request_hash;
  std::string execution_id;
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
};
// The session columns are all absent when no session row exists.
struct UnsettledManagedSession {
  std::string session_id;
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string purpose;
  std::optional<std::string> session_status;
  std::optional<std::string> cli_session_id;
  std::optional<std::string> model;
  std::optional<bool> was_open;
  std::optional<std::string> agent_id;
};
struct CommandTerminalProofRow {
  std::string binding_key;
  std::string request_hash;
  std::string status;
  std::optional<std::string> result_json;
  std::optional<std::string> error_message;
};
struct ReviewTerminalProofRow {
  std::string execution_id;
  std::string gate_id;
  std::string source_sha;
  std::string target_sha;
  std::string target_branch;
  std::string status;
  std::optional<std::string> result_json;
  std::optional<std::string> error_message;
  std::optional<std::int64_t> dispatched_at;
};
struct ApprovalTerminalProofRow {
  std::string id;
  std::string kind;
  std::string binding_key;   // empty when NULL
  std::string snapshot_sha;  // empty when NULL
  std::string status;
  std::optional<std::string> note;
  std::int64_t requested_at = 0;
};
struct WorktreeSessionRow {
  std::string project_path;
  std::string worktree_path;
  std::string status;
};

// Failed or cancelled latest attempts of the run that carry a terminal
// attestation, by node id.
Result<std::vector<TerminalAccountingOwner>> list_terminal_accounting_owners(storage::Connection& connection,
                                                                             std::string_view run_id);
// At most two, oldest first: enough to tell none, one and several apart.
Result<std::vector<SessionReviewExecution>> find_review_executions_for_session(storage::Connection& connection,
                                                                               std::string_view session_id);
Result<std::vector<ReservedReviewExecution>> list_reserved_review_executions(storage::Connection& connection);
Result<std::vector<ReservedCommandExecution>> list_reserved_command_executions(storage::Connection& connection);
Result<std::vector<UnsettledManagedSession>> list_unsettled_managed_sessions(storage::Connection& connection,
                                                                             std::string_view run_id);
// Completed or failed executions and decided approvals of one attempt: the
// inputs of a gate step's backend terminal proofs.
Result<std::vector<CommandTerminalProofRow>> list_command_terminal_proofs(storage::Connection& connection,
                                                                          const AttemptKey& key);
Result<std::vector<ReviewTerminalProofRow>> list_review_terminal_proofs(storage::Connection& connection,
                                                                        const AttemptKey& key);
Result<std::vector<ApprovalTerminalProofRow>> list_approval_terminal_proofs(storage::Connection& connection,
                                                                            const AttemptKey& key);
// The metadata texts of the attempt's "pre_merge_verdict" artifacts, in the order the database returns them.
Result<std::vector<std::string>> list_pre_merge_verdicts(storage::Connection& connection, const AttemptKey& key);
// Worktree-isolated sessions with a worktree path, in no set order.
Result<std::vector<WorktreeSessionRow>> list_worktree_sessions(storage::Connection& connection);
// Distinct snapshots of approved "tool" approvals bound to the step, ascending.
Result<std::vector<std::string>> list_tool_approval_snapshots(storage::Connection& connection, const AttemptKey& key);
// The node ids that have step attempts.
Result<std::set<std::string>> collect_durable_step_ids(storage::Connection& connection, std::string_view run_id);

}  // namespace qz::orchestration
