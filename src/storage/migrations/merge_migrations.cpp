// Merge handover and account usage window migrations.
#include "storage/migrations/migration_steps_internal.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "storage/connection.hpp"
#include "storage/migrations/migration_framework.hpp"
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::migration {

namespace merge_migrations_detail {

constexpr std::string_view kMergeHandoverDefinitionProbe =
    "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'merge_handover_runs'";

// The only difference for old rows is the agent list gaining 'grok'.
std::string widen_merge_handover_agent_check_batch() {
  // The CHECK is replaced by moving the table aside, creating it anew and copying the rows. The
  // old indexes stay attached to the renamed table and keep their names, so they are dropped
  // before the index statements run. Both column lists are written out, so the copy does not
  // depend on the column order of the old file; a column added to the table later has to be
  // considered in both.
  return fmt::format(R"sql(
BEGIN IMMEDIATE;
ALTER TABLE merge_handover_runs RENAME TO merge_handover_runs_legacy_agent_check;
DROP INDEX IF EXISTS idx_merge_handover_runs_active_source;
DROP INDEX IF EXISTS idx_merge_handover_runs_active_worktree;
DROP INDEX IF EXISTS idx_merge_handover_runs_active_branch;
DROP INDEX IF EXISTS idx_merge_handover_runs_active;
CREATE TABLE merge_handover_runs ({columns});
INSERT INTO merge_handover_runs (
  run_id, source_session_id, target_session_id, project_path, project_path_key, source_worktree_path,
  source_worktree_key, source_branch, base_branch, source_agent_id, source_model, source_effort,
  expected_base_head, artifact_commit_sha, artifact_relative_path, merge_sha, next_goal, stage, status,
  seed_restore_snapshot, last_error, created_at, updated_at)
SELECT
  run_id, source_session_id, target_session_id, project_path, project_path_key, source_worktree_path,
  source_worktree_key, source_branch, base_branch, source_agent_id, source_model, source_effort,
  expected_base_head, artifact_commit_sha, artifact_relative_path, merge_sha, next_goal, stage, status,
  seed_restore_snapshot, last_error, created_at, updated_at
FROM merge_handover_runs_legacy_agent_check;
DROP TABLE merge_handover_runs_legacy_agent_check;
{indexes}
COMMIT;
)sql",
                     fmt::arg("columns", schema::kMergeHandoverRunsColumns),
                     fmt::arg("indexes", schema::kCreateMergeHandoverRunsIndexes));
}

// The count is 0 for a missing table as well as for a missing column, so the step expects the
// table to exist: the rename in the batch would otherwise fail and end the run.
constexpr std::string_view kUsageWindowScopeProbe =
    "SELECT COUNT(*) FROM pragma_table_info('account_usage_windows') WHERE name = 'scope_id'";

// Usage windows were per agent; Codex windows are scoped to the Codex
// account, every other agent's to the empty scope.
std::string scope_account_usage_windows_batch() {
  // The index is dropped first because it would follow the renamed table and hold on to its name.
  // The scope comes from the agent alone: a row with agent_id 'codex' gets scope 'codex', a row of
  // another agent gets ''.
  return fmt::format(R"sql(
BEGIN IMMEDIATE;
DROP INDEX IF EXISTS idx_account_usage_windows_agent;
ALTER TABLE account_usage_windows RENAME TO account_usage_windows_legacy_scope;
CREATE TABLE account_usage_windows ({columns});
INSERT INTO account_usage_windows (
  agent_id, scope_id, window_type, window_duration_mins, window_label, used_percent, remaining_percent,
  resets_at, credits_balance, credits_unlimited, plan_type, warning, updated_at)
SELECT
  agent_id, CASE WHEN agent_id = 'codex' THEN 'codex' ELSE '' END, window_type, window_duration_mins,
  window_label, used_percent, remaining_percent, resets_at, credits_balance, credits_unlimited, plan_type,
  warning, updated_at
FROM account_usage_windows_legacy_scope;
DROP TABLE account_usage_windows_legacy_scope;
{index}
COMMIT;
)sql",
                     fmt::arg("columns", schema::kAccountUsageWindowsColumns),
                     fmt::arg("index", schema::kCreateAccountUsageWindowsIndex));
}

// Codex once stored its limit errors as if they were windows.
constexpr std::string_view kDeleteInvalidCodexWindows = R"sql(
DELETE FROM account_usage_windows
WHERE agent_id = 'codex'
  AND lower(replace(replace(window_type, '_', ''), '-', '')) IN ('contextwindowexceeded', 'usagelimitexceeded')
)sql";

}  // namespace merge_migrations_detail

// Must be entered with no transaction open, because the batch begins its own.
Result<void> widen_merge_handover_agent_check(Connection& connection) {
  using namespace merge_migrations_detail;
  QZ_TRY(std::optional<std::string> definition,
         with_context(read_table_definition(connection, kMergeHandoverDefinitionProbe),
                      "Failed to inspect merge handover agent constraint: "));
  // Without a table there is nothing to widen. The needle includes its SQL quotes, so it matches
  // the list entry 'grok' and not a longer word that contains those letters.
  if (!definition.has_value() || contains_lowercase(*definition, "'grok'")) return {};
  return run_rebuild(connection, widen_merge_handover_agent_check_batch(),
                     "Failed to widen the merge handover agent constraint: ");
}

Result<void> migrate_account_usage_window_scope(Connection& connection) {
  using namespace merge_migrations_detail;
  QZ_TRY(std::int64_t count, with_context(count_columns(connection, kUsageWindowScopeProbe),
                                          "Failed to inspect account usage window schema: "));
  // The rebuild creates the column in the same transaction as the copy, so finding it means that
  // the rows have been moved too.
  if (count >= 1) return {};
  return run_rebuild(connection, scope_account_usage_windows_batch(), "Failed to migrate scoped account usage windows: ");
}

Result<void> delete_invalid_codex_usage_windows(Connection& connection) {
  // Needs no probe, since a table without such rows is left as it is. The comparison drops
  // underscores, hyphens and case: 'Usage_Limit-Exceeded' becomes 'usagelimitexceeded' and is
  // deleted, while other window types of the agent stay.
  return run_fatal(connection, merge_migrations_detail::kDeleteInvalidCodexWindows,
                   "Failed to clean invalid account usage windows: ");
}

}  // namespace qz::storage::migration
