// Handover lineage, handover runs and merge integration runs. Identifiers,
// paths and keys may not be blank, states are closed lists, payloads have
// byte limits (the CAST to BLOB counts bytes, not characters), and partial
// unique indexes let at most one active run own a session, a workspace or a
// branch.
#include "storage/schema/schema_internal.hpp"

#include "storage/schema/schema_text_internal.hpp"

namespace qz::storage::schema {

// Holds the SQLite text for four live tables and three side tables that keep copies of rows taken
// out of, or replaced in, the live ones. The live tables reject bad rows through CHECK
// constraints, while the side tables leave most of those checks out. Where a column list also
// serves a rebuild, the CREATE TABLE text is assembled from it and joined with its indexes; the
// other batches are written out whole. A run holds its unique slots only while its status is
// 'active', so ending it frees them and the row can stay as history. In each batch the table
// precedes its indexes.
constexpr std::string_view kHandoverLineageColumns = R"sql(
  target_session_id TEXT PRIMARY KEY CHECK (length(trim(target_session_id)) > 0),
  source_session_id TEXT NOT NULL CHECK (length(trim(source_session_id)) > 0),
  source_provider TEXT NOT NULL CHECK (length(trim(source_provider)) > 0),
  source_model TEXT,
  checkpoint_content TEXT NOT NULL CHECK (
    length(trim(checkpoint_content)) > 0 AND length(CAST(checkpoint_content AS BLOB)) <= 8388608
  ),
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
)sql";

// Finds the sessions handed over from one source. Several rows may share a source, while the
// primary key allows one row per target. SQLite drops a table's indexes with the table, so a
// rebuild has to run this again.
constexpr std::string_view kCreateHandoverLineageIndex =
    "CREATE INDEX IF NOT EXISTS idx_handover_lineage_source ON handover_lineage(source_session_id);\n";

// The table text comes first because CREATE INDEX fails on a table that does not exist. An
// existing table is left as it is, so editing the column list changes new databases only; stored
// ones need a rebuild.
const std::string_view kCreateHandoverLineage =
    kJoinedSql<kCreateTableIfMissing<"handover_lineage", kHandoverLineageColumns>, kCreateHandoverLineageIndex>;

// The table checks phase and status separately and accepts every pairing, so writers must keep the
// two consistent. The snapshot limit is 512 KiB (512 * 1024 = 524288), and an empty snapshot
// passes. The time defaults give UTC text with milliseconds, which sorts in time order;
// handover_lineage uses datetime('now'), with a space instead of 'T' and no fraction, so don't
// compare the two as text. Defaults apply on insert only, so an UPDATE must set updated_at itself.
constexpr std::string_view kHandoverRunsColumns = R"sql(
  run_id TEXT PRIMARY KEY CHECK (length(trim(run_id)) > 0),
  source_session_id TEXT NOT NULL CHECK (length(trim(source_session_id)) > 0),
  target_session_id TEXT CHECK (target_session_id IS NULL OR length(trim(target_session_id)) > 0),
  source_workspace_path TEXT NOT NULL CHECK (length(trim(source_workspace_path)) > 0),
  source_workspace_key TEXT NOT NULL CHECK (length(trim(source_workspace_key)) > 0),
  source_branch TEXT CHECK (source_branch IS NULL OR length(trim(source_branch)) > 0),
  target_provider TEXT NOT NULL CHECK (target_provider IN ('claude_code', 'codex', 'opencode', 'grok')),
  phase TEXT NOT NULL CHECK (phase IN ('preparing', 'pre_ack', 'target_owned', 'target_verified', 'uncertain')),
  status TEXT NOT NULL CHECK (status IN ('active', 'completed', 'failed', 'cancelled')),
  recovery_snapshot TEXT CHECK (recovery_snapshot IS NULL OR length(CAST(recovery_snapshot AS BLOB)) <= 524288),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
)sql";

namespace schema_handover_detail {
// With status first, a query for one status can read its rows already ordered by updated_at.
// kCreateHandoverOwnershipIndexes repeats this index under the same name; IF NOT EXISTS compares
// names only, so if the two texts differ, the one that runs first wins.
constexpr std::string_view kCreateHandoverRunsStatusIndex =
    "CREATE INDEX IF NOT EXISTS idx_handover_runs_active ON handover_runs(status, updated_at);\n";
}  // namespace schema_handover_detail

// Leaves out the unique ownership indexes, so this batch still succeeds on a table that holds two
// active runs for one session or workspace. Those indexes come from
// kCreateHandoverOwnershipIndexes.
const std::string_view kCreateHandoverRuns =
    kJoinedSql<kCreateTableIfMissing<"handover_runs", kHandoverRunsColumns>,
               schema_handover_detail::kCreateHandoverRunsStatusIndex>;

// Has the columns of handover_runs in the same order, then the release time and reason. Nothing
// here has a default, so the copy must supply created_at, updated_at and released_at. The primary
// key admits each run_id once; a second plain insert for the same run fails.
const std::string_view kCreateHandoverRunsReleased = R"sql(
CREATE TABLE IF NOT EXISTS handover_runs_released (
  run_id TEXT PRIMARY KEY,
  source_session_id TEXT NOT NULL,
  target_session_id TEXT,
  source_workspace_path TEXT NOT NULL,
  source_workspace_key TEXT NOT NULL,
  source_branch TEXT,
  target_provider TEXT NOT NULL,
  phase TEXT NOT NULL,
  status TEXT NOT NULL,
  recovery_snapshot TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  released_at TEXT NOT NULL,
  release_reason TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_handover_runs_released_source ON handover_runs_released(source_session_id);
)sql";

// Only rows with status 'active' enter the two unique indexes. While run A is active for session
// s1, a second active run for s1 is refused, even in another workspace; once A becomes 'failed',
// the new run is accepted, and any number of finished runs may share s1. Creating either index
// fails if the table already holds duplicate active rows, so those must be resolved first. The
// last statement does nothing when the table batch has already made that index.
const std::string_view kCreateHandoverOwnershipIndexes = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS idx_handover_runs_active_source
  ON handover_runs(source_session_id) WHERE status = 'active';
CREATE UNIQUE INDEX IF NOT EXISTS idx_handover_runs_active_workspace
  ON handover_runs(source_workspace_key) WHERE status = 'active';
CREATE INDEX IF NOT EXISTS idx_handover_runs_active ON handover_runs(status, updated_at);
)sql";

// The table-level checks tie columns together, so linked values must change in one UPDATE. Leaving
// 'merge-pending' must set merge_sha, leaving 'seed-target' must clear seed_restore_snapshot, and
// stage and status must reach 'completed' together. A failed run keeps the stage it stopped at;
// making it active again must also clear last_error. target_session_id is unique across all
// statuses, so even a failed run keeps its target reserved. The limits are 64 KiB for the snapshot
// and 16 KiB for the error, so longer error text must be cut by bytes before it is stored.
constexpr std::string_view kMergeHandoverRunsColumns = R"sql(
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
)sql";

// The branch index includes project_path_key because two projects may use the same branch name:
// (p1, feature) and (p2, feature) can both be active, but a second active (p1, feature) is
// refused. Setting a failed run back to 'active' fails if another active run has since taken its
// session, worktree or branch.
constexpr std::string_view kCreateMergeHandoverRunsIndexes = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS idx_merge_handover_runs_active_source
  ON merge_handover_runs(source_session_id) WHERE status = 'active';
CREATE UNIQUE INDEX IF NOT EXISTS idx_merge_handover_runs_active_worktree
  ON merge_handover_runs(source_worktree_key) WHERE status = 'active';
CREATE UNIQUE INDEX IF NOT EXISTS idx_merge_handover_runs_active_branch
  ON merge_handover_runs(project_path_key, source_branch) WHERE status = 'active';
CREATE INDEX IF NOT EXISTS idx_merge_handover_runs_active ON merge_handover_runs(status, updated_at);
)sql";

// Here the ownership indexes are part of the table batch, unlike those of handover_runs. If the
// table exists without them and holds conflicting active rows, the batch fails at the first index
// they violate.
const std::string_view kCreateMergeHandoverRuns =
    kJoinedSql<kCreateTableIfMissing<"merge_handover_runs", kMergeHandoverRunsColumns>,
               kCreateMergeHandoverRunsIndexes>;

// json_valid stands before json_type because json_type raises an error on malformed text. A
// payload of '[1]' is valid JSON but is refused, since its type is 'array'; the limit is 256 KiB.
// The timestamps have no default, so the writer supplies them. Uniqueness covers
// current_session_id, not source_session_id, so the source alone does not block a second active
// run. Accepting another schema_version means rebuilding the table, as SQLite cannot alter a CHECK
// in place. In the last index run_id gives rows with equal updated_at a fixed order.
const std::string_view kCreateMergeIntegrationRuns = R"sql(
CREATE TABLE IF NOT EXISTS merge_integration_runs (
  run_id TEXT PRIMARY KEY CHECK (length(trim(run_id)) > 0),
  schema_version INTEGER NOT NULL CHECK (schema_version = 1),
  revision INTEGER NOT NULL CHECK (revision >= 1),
  source_session_id TEXT NOT NULL CHECK (length(trim(source_session_id)) > 0),
  current_session_id TEXT NOT NULL CHECK (length(trim(current_session_id)) > 0),
  project_path TEXT NOT NULL CHECK (length(trim(project_path)) > 0),
  project_path_key TEXT NOT NULL CHECK (length(trim(project_path_key)) > 0),
  source_worktree_path TEXT NOT NULL CHECK (length(trim(source_worktree_path)) > 0),
  source_worktree_key TEXT NOT NULL CHECK (length(trim(source_worktree_key)) > 0),
  source_branch TEXT NOT NULL CHECK (length(trim(source_branch)) > 0),
  base_branch TEXT NOT NULL CHECK (length(trim(base_branch)) > 0),
  session_base_tree_sha TEXT,
  intent TEXT NOT NULL CHECK (intent IN ('commit_merge_keep_open', 'finish_branch')),
  status TEXT NOT NULL CHECK (status IN ('active', 'completed', 'cancelled')),
  payload_json TEXT NOT NULL CHECK (
    length(CAST(payload_json AS BLOB)) <= 262144 AND json_valid(payload_json)
    AND json_type(payload_json) = 'object'
  ),
  created_at TEXT NOT NULL CHECK (length(trim(created_at)) > 0),
  updated_at TEXT NOT NULL CHECK (length(trim(updated_at)) > 0),
  CHECK (project_path_key != source_worktree_key),
  CHECK (source_branch != base_branch)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_merge_integration_runs_active_session
  ON merge_integration_runs(current_session_id) WHERE status = 'active';
CREATE UNIQUE INDEX IF NOT EXISTS idx_merge_integration_runs_active_worktree
  ON merge_integration_runs(source_worktree_key) WHERE status = 'active';
CREATE UNIQUE INDEX IF NOT EXISTS idx_merge_integration_runs_active_branch
  ON merge_integration_runs(project_path_key, source_branch) WHERE status = 'active';
CREATE INDEX IF NOT EXISTS idx_merge_integration_runs_status_updated
  ON merge_integration_runs(status, updated_at, run_id);
)sql";

// run_id is not unique, so one run may be archived several times. AUTOINCREMENT does not reuse
// ids, and the index returns a run's entries in the order they were added. No foreign key points
// to the run, so entries outlive its row. prior_row_json is not checked as JSON, and 'active' is
// not a permitted outcome.
const std::string_view kCreateMergeIntegrationForceReleases = R"sql(
CREATE TABLE IF NOT EXISTS merge_integration_force_releases (
  archive_id INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id TEXT NOT NULL,
  prior_revision INTEGER NOT NULL,
  prior_status TEXT NOT NULL,
  prior_row_json TEXT NOT NULL,
  outcome TEXT NOT NULL CHECK (outcome IN ('completed', 'cancelled')),
  released_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_merge_integration_force_releases_run
  ON merge_integration_force_releases(run_id, archive_id);
)sql";

// Every copied column is nullable and unchecked, so a malformed row can
// always be kept here.
const std::string_view kCreateMergeIntegrationQuarantine = R"sql(
CREATE TABLE IF NOT EXISTS merge_integration_runs_quarantine (
  quarantine_id INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id TEXT NOT NULL,
  schema_version INTEGER,
  revision INTEGER,
  source_session_id TEXT,
  current_session_id TEXT,
  project_path TEXT,
  project_path_key TEXT,
  source_worktree_path TEXT,
  source_worktree_key TEXT,
  source_branch TEXT,
  base_branch TEXT,
  session_base_tree_sha TEXT,
  intent TEXT,
  status TEXT,
  payload_json TEXT,
  created_at TEXT,
  updated_at TEXT,
  quarantined_at TEXT NOT NULL,
  quarantine_reason TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_merge_integration_runs_quarantine_run
  ON merge_integration_runs_quarantine(run_id, quarantine_id);
)sql";

}  // namespace qz::storage::schema
