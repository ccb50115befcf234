// Merge handover and account usage window migrations.
#include "storage/migrations/migration_steps_internal.hpp"

#include <string_view>

#include "storage/connection.hpp"
#include "storage/migrations/migration_framework.hpp"

namespace qz::storage::migration {

namespace merge_migrations_detail {

constexpr std::string_view kMergeHandoverDefinitionProbe =
    "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'merge_handover_runs'";

// The only difference for old rows is the agent list gaining 'grok'.
constexpr std::string_view kWidenMergeHandoverAgentCheck = R"sql(
BEGIN IMMEDIATE;
ALTER TABLE merge_handover_runs RENAME TO merge_handover_runs_legacy_agent_check;
DROP INDEX IF EXISTS idx_merge_handover_runs_active_source;
DROP INDEX IF EXISTS idx_merge_handover_runs_active_worktree;
DROP INDEX IF EXISTS idx_merge_handover_runs_active_branch;
DROP INDEX IF EXISTS idx_merge_handover_runs_active;
CREATE TABLE merge_handover_runs (
  run_id TEXT PRIMARY KEY CHECK (length(trim(run_id)) > 0),
  source_session_id TEXT NOT NULL CHECK (length(trim(source_session_id)) > 0),
  target_session_id TEXT NOT NULL UNIQUE CHECK (length(trim(target_session_id)) > 0),
  project_path TEXT NOT NULL CHECK (length(trim(project_path)) > 0),
  project_path_key TEXT NOT NULL CHECK (length(trim(project_path_key)) > 0),
  source_worktree_path TEXT NOT NULL CHECK (length(trim(source_worktree_path)) > 0),
  source_worktree_key TEXT NOT NULL CHECK (length(trim(source_worktree_key)) > 0),
  source_branch TEXT NOT NULL CHECK (length(trim(source_branch)) > 0),
  base_branch TEXT NOT NULL CHECK (length(trim(base_branch)) > 0),
  source_agent_id TEXT NOT NULL CHECK (source_agent_id IN ('claude_code', 'codex', 'opencode', 'grok')),
  source_model TEXT CHECK (source_model IS NULL OR length(trim(source_model)) > 0),
  source_effort TEXT CHECK (source_effort IS NULL OR length(trim(source_effort)) > 0),
  expected_base_head TEXT NOT NULL CHECK (length(trim(expected_base_head)) > 0),
  artifact_commit_sha TEXT NOT NULL CHECK (length(trim(artifact_commit_sha)) > 0),
  artifact_relative_path TEXT NOT NULL CHECK (length(trim(artifact_relative_path)) > 0),
  merge_sha TEXT,
  next_goal TEXT,
  stage TEXT NOT NULL CHECK (stage IN (
    'merge-pending', 'create-target', 'verify-target', 'seed-target',
    'finalize-target', 'close-source', 'delete-source-branch', 'completed'
  )),
  status TEXT NOT NULL CHECK (status IN ('active', 'completed', 'failed')),
  seed_restore_snapshot TEXT CHECK (
    seed_restore_snapshot IS NULL OR length(CAST(seed_restore_snapshot AS BLOB)) <= 65536
  ),
  last_error TEXT CHECK (last_error IS NULL OR length(CAST(last_error AS BLOB)) <= 16384),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  CHECK (source_session_id != target_session_id),
  CHECK (project_path_key != source_worktree_key),
  CHECK (source_branch != base_branch),
  CHECK (
    (stage = 'merge-pending' AND merge_sha IS NULL) OR (stage != 'merge-pending' AND merge_sha IS NOT NULL)
  ),
  CHECK (seed_restore_snapshot IS NULL OR stage = 'seed-target'),
  CHECK (
    (status = 'completed' AND stage = 'completed') OR (status IN ('active', 'failed') AND stage != 'completed')
  ),
  CHECK (last_error IS NULL OR status = 'failed')
);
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
CREATE UNIQUE INDEX idx_merge_handover_runs_active_source
  ON merge_handover_runs(source_session_id) WHERE status = 'active';
CREATE UNIQUE INDEX idx_merge_handover_runs_active_worktree
  ON merge_handover_runs(source_worktree_key) WHERE status = 'active';
CREATE UNIQUE INDEX idx_merge_handover_runs_active_branch
  ON merge_handover_runs(project_path_key, source_branch) WHERE status = 'active';
CREATE INDEX idx_merge_handover_runs_active ON merge_handover_runs(status, updated_at);
COMMIT;
)sql";

constexpr std::string_view kUsageWindowScopeProbe =
    "SELECT COUNT(*) FROM pragma_table_info('account_usage_windows') WHERE name = 'scope_id'";

// Usage windows were per agent; Codex windows are scoped to the Codex
// account, every other agent's to the empty scope.
constexpr std::string_view kScopeAccountUsageWindows = R"sql(
BEGIN IMMEDIATE;
DROP INDEX IF EXISTS idx_account_usage_windows_agent;
ALTER TABLE account_usage_windows RENAME TO account_usage_windows_legacy_scope;
CREATE TABLE account_usage_windows (
  agent_id TEXT NOT NULL,
  scope_id TEXT NOT NULL DEFAULT '',
  window_type TEXT NOT NULL,
  window_duration_mins INTEGER NOT NULL DEFAULT -1,
  window_label TEXT,
  used_percent REAL,
  remaining_percent REAL,
  resets_at REAL,
  credits_balance TEXT,
  credits_unlimited INTEGER,
  plan_type TEXT,
  warning INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (agent_id, scope_id, window_type, window_duration_mins)
);
INSERT INTO account_usage_windows (
  agent_id, scope_id, window_type, window_duration_mins, window_label, used_percent, remaining_percent,
  resets_at, credits_balance, credits_unlimited, plan_type, warning, updated_at)
SELECT
  agent_id, CASE WHEN agent_id = 'codex' THEN 'codex' ELSE '' END, window_type, window_duration_mins,
  window_label, used_percent, remaining_percent, resets_at, credits_balance, credits_unlimited, plan_type,
  warning, updated_at
FROM account_usage_windows_legacy_scope;
DROP TABLE account_usage_windows_legacy_scope;
CREATE INDEX idx_account_usage_windows_agent ON account_usage_windows(agent_id);
COMMIT;
)sql";

// Codex once stored its limit errors as if they were windows.
constexpr std::string_view kDeleteInvalidCodexWindows = R"sql(
DELETE FROM account_usage_windows
WHERE agent_id = 'codex'
  AND lower(replace(replace(window_type, '_', ''), '-', '')) IN ('contextwindowexceeded', 'usagelimitexceeded')
)sql";

}  // namespace merge_migrations_detail

Result<void> widen_merge_handover_agent_check(Connection& connection) {
  using namespace merge_migrations_detail;
  QZ_TRY(std::optional<std::string> definition,
         with_context(read_table_definition(connection, kMergeHandoverDefinitionProbe),
                      "Failed to inspect merge handover agent constraint: "));
  if (!definition.has_value() || contains_lowercase(*definition, "'grok'")) return {};
  return run_rebuild(connection, kWidenMergeHandoverAgentCheck, "Failed to widen the merge handover agent constraint: ");
}

Result<void> migrate_account_usage_window_scope(Connection& connection) {
  using namespace merge_migrations_detail;
  QZ_TRY(std::int64_t count, with_context(count_columns(connection, kUsageWindowScopeProbe),
                                          "Failed to inspect account usage window schema: "));
  if (count < 1) {
    QZ_TRY_VOID(run_rebuild(connection, kScopeAccountUsageWindows, "Failed to migrate scoped account usage windows: "));
  }
  return run_fatal(connection, kDeleteInvalidCodexWindows, "Failed to clean invalid account usage windows: ");
}

}  // namespace qz::storage::migration
