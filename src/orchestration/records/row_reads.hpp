#pragma once
// Keyed, counting and existence reads of the orchestration store. Each read
// prepares its statement for this one call (no cache), binds from ?1, steps
// once and decodes the row by position into a tuple in select-list order.
// A keyed read whose key matches no row yields absence; every other failure
// is the SQLite layer's error, unchanged, for the calling operation to word
// under its own context. Nothing here writes, locks or opens a transaction.
//
// Whether a session belongs to an orchestration run (a managed session, a
// step attempt or a review execution) is storage::find_managed_session_binding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

template <class Row>
using RowLookup = Result<std::optional<Row>, storage::SqlError>;
using OptionalText = std::optional<std::string>;

// Identifies a step attempt in the reads below.
struct AttemptKey {
  std::string_view run_id;
  std::string_view step_id;
  std::int64_t attempt = 0;
};
// A review gate's binding: the attempt, the gate and the merge it reviews.
struct ReviewBinding {
  AttemptKey attempt;
  std::string_view gate_id;
  std::string_view source_sha;
  std::string_view target_sha;
  std::string_view target_branch;
};

// operation_key, source_branch, target_branch, source_sha, target_sha, status, result_json
using MergeIntentRow =
    std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, OptionalText>;
RowLookup<MergeIntentRow> read_merge_intent(storage::Connection& connection, const AttemptKey& key);

// source_branch, source_sha, target_branch, target_sha, status, result_json, the attempt's session_id;
// absent when the attempt row is missing (inner join).
using ManagedMergeProofRow =
    std::tuple<std::string, std::string, std::string, std::string, std::string, OptionalText, OptionalText>;
RowLookup<ManagedMergeProofRow> read_managed_merge_proof(storage::Connection& connection, const AttemptKey& key);

// session_id, outcome, output_json, error_message, cost_usd, cost_usd_known, input_tokens, output_tokens
using AttemptTerminalAttestationRow =
    std::tuple<std::string, std::string, std::string, OptionalText, double, bool, std::int64_t, std::int64_t>;
RowLookup<AttemptTerminalAttestationRow> read_attempt_terminal_attestation(storage::Connection& connection,
                                                                           const AttemptKey& key);

// outcome, output_json, error_message, cost_usd, cost_usd_known, input_tokens, output_tokens
using SessionTerminalAttestationRow =
    std::tuple<std::string, std::string, OptionalText, double, bool, std::int64_t, std::int64_t>;
RowLookup<SessionTerminalAttestationRow> read_session_terminal_attestation(storage::Connection& connection,
                                                                           const AttemptKey& key,
                                                                           std::string_view session_id);

// outcome, output_json, cost_usd, cost_usd_known, input_tokens, output_tokens
using SessionTerminalUsageRow = std::tuple<std::string, std::string, double, bool, std::int64_t, std::int64_t>;
RowLookup<SessionTerminalUsageRow> read_session_terminal_usage(storage::Connection& connection, const AttemptKey& key,
                                                               std::string_view session_id);

// project_path, isolation, worktree_path, branch, status
using SessionWorkspaceRow = std::tuple<std::string, std::string, OptionalText, OptionalText, std::string>;
RowLookup<SessionWorkspaceRow> read_session_workspace(storage::Connection& connection, std::string_view session_id);

// Whether the session's status is exactly "closed"; absent for no session.
RowLookup<bool> read_session_closed(storage::Connection& connection, std::string_view session_id);

// execution_id, status, result_json, error_message
using ReviewExecutionByBindingRow = std::tuple<std::string, std::string, OptionalText, OptionalText>;
RowLookup<ReviewExecutionByBindingRow> read_review_execution_by_binding(storage::Connection& connection,
                                                                        const ReviewBinding& binding);

// run_id, step_id, attempt, gate_id; only while the execution is reserved
using ReservedReviewDispatchRow = std::tuple<std::string, std::string, std::int64_t, std::string>;
RowLookup<ReservedReviewDispatchRow> read_reserved_review_dispatch(storage::Connection& connection,
                                                                   std::string_view execution_id,
                                                                   std::string_view session_id);

// run_id, step_id, attempt, status, created_at
using ReviewExecutionOwnerRow = std::tuple<std::string, std::string, std::int64_t, std::string, std::int64_t>;
RowLookup<ReviewExecutionOwnerRow> read_review_execution_owner(storage::Connection& connection,
                                                               std::string_view execution_id,
                                                               std::string_view session_id);

// status, result_json
using ReviewExecutionResultRow = std::tuple<std::string, OptionalText>;
RowLookup<ReviewExecutionResultRow> read_review_execution_result(storage::Connection& connection,
                                                                 std::string_view execution_id,
                                                                 std::string_view session_id);

// run_id, step_id, attempt, purpose, settled_at
using ManagedSessionRow = std::tuple<std::string, std::string, std::int64_t, std::string, std::optional<std::int64_t>>;
RowLookup<ManagedSessionRow> read_managed_session(storage::Connection& connection, std::string_view session_id);

// status, result_json, error_message
using CommandExecutionRow = std::tuple<std::string, OptionalText, OptionalText>;
RowLookup<CommandExecutionRow> read_command_execution(storage::Connection& connection, std::string_view request_hash);

// version, plan_json
using DefinitionPlanRow = std::tuple<std::int64_t, std::string>;
RowLookup<DefinitionPlanRow> read_definition_plan(storage::Connection& connection, std::string_view definition_id);

// What a run still owns: unsettled managed sessions, reserved command and
// reserved review executions.
using RunDurableEffectsRow = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
Result<RunDurableEffectsRow, storage::SqlError> count_run_durable_effects(storage::Connection& connection,
                                                                          std::string_view run_id);

// Nodes whose latest attempt is neither succeeded nor skipped.
Result<std::int64_t, storage::SqlError> count_unfinished_latest_attempts(storage::Connection& connection,
                                                                         std::string_view run_id);

Result<bool, storage::SqlError> managed_agent_turn_exists(storage::Connection& connection, std::string_view session_id,
                                                          const AttemptKey& key);
Result<bool, storage::SqlError> merge_operation_exists(storage::Connection& connection, const AttemptKey& key);

}  // namespace qz::orchestration
