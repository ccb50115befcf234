// Orchestration control plane: definitions, runs, start requests, step
// attempts, managed sessions, the per-run event log, two-phase merges,
// artifacts, approvals, command and review executions and terminal
// attestations. Every JSON column is checked with json_valid.
#include "storage/schema/schema_internal.hpp"

#include "storage/schema/schema_text_internal.hpp"

namespace qz::storage::schema {

// A rebuild into this shape drops the unique constraint and the foreign key
// of older forms and adds settled_at.
constexpr std::string_view kManagedSessionsColumns = R"sql(
  session_id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL,
  step_id TEXT NOT NULL,
  attempt INTEGER NOT NULL CHECK (attempt > 0),
  purpose TEXT NOT NULL CHECK (purpose IN ('agent_turn', 'workspace_materialization', 'private_review')),
  created_at INTEGER NOT NULL,
  settled_at INTEGER
)sql";

// The batch around the managed-session table: the tables before it, then its
// owner index and the tables after it.
namespace schema_orchestration_detail {
// A run carries its own plan_json, so deleting its definition only sets definition_id to NULL and
// the run stays usable. Deleting a run removes its start request and step attempts. SQLite applies
// these actions only on connections with foreign key enforcement turned on. A retry adds a row:
// node 'build' of run r1 has (r1, build, 1), then (r1, build, 2). Keep that UNIQUE constraint,
// because later tables reference the three columns as a composite foreign key, and SQLite requires
// a unique parent key. project_key may be NULL here, since the triggers demand it for unfinished
// runs only.
constexpr std::string_view kCreateRunAndStepTables = R"sql(
CREATE TABLE IF NOT EXISTS orchestration_definitions (
  id TEXT PRIMARY KEY,
  project_path TEXT,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  version INTEGER NOT NULL DEFAULT 1 CHECK (version > 0),
  plan_json TEXT NOT NULL CHECK (json_valid(plan_json)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_orchestration_definitions_project
  ON orchestration_definitions(project_path, updated_at DESC);
CREATE TABLE IF NOT EXISTS orchestration_runs (
  id TEXT PRIMARY KEY,
  definition_id TEXT REFERENCES orchestration_definitions(id) ON DELETE SET NULL,
  definition_version INTEGER,
  project_path TEXT NOT NULL,
  project_key TEXT,
  objective TEXT NOT NULL,
  specification TEXT NOT NULL DEFAULT '',
  plan_json TEXT NOT NULL CHECK (json_valid(plan_json)),
  policy_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(policy_json)),
  budget_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(budget_json)),
  base_sha TEXT,
  status TEXT NOT NULL CHECK (status IN (
    'draft', 'validating', 'awaiting_approval', 'queued', 'running', 'paused',
    'waiting_user', 'succeeded', 'failed', 'cancelled', 'recovering'
  )),
  last_event_seq INTEGER NOT NULL DEFAULT 0 CHECK (last_event_seq >= 0),
  error_message TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  started_at INTEGER,
  finished_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_orchestration_runs_project_time
  ON orchestration_runs(project_path, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_orchestration_runs_status ON orchestration_runs(status, updated_at DESC);
CREATE TABLE IF NOT EXISTS orchestration_start_requests (
  run_id TEXT PRIMARY KEY REFERENCES orchestration_runs(id) ON DELETE CASCADE,
  request_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS orchestration_step_attempts (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES orchestration_runs(id) ON DELETE CASCADE,
  node_id TEXT NOT NULL,
  attempt INTEGER NOT NULL CHECK (attempt > 0),
  status TEXT NOT NULL CHECK (status IN (
    'pending', 'ready', 'running', 'verifying', 'waiting_approval', 'merging',
    'succeeded', 'failed', 'skipped', 'cancelled'
  )),
  executor_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(executor_json)),
  session_id TEXT,
  worktree_path TEXT,
  branch TEXT,
  input_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(input_json)),
  output_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(output_json)),
  error_message TEXT,
  cost_usd REAL NOT NULL DEFAULT 0.0 CHECK (cost_usd >= 0),
  cost_usd_known INTEGER NOT NULL DEFAULT 1 CHECK (cost_usd_known IN (0, 1)),
  input_tokens INTEGER NOT NULL DEFAULT 0 CHECK (input_tokens >= 0),
  output_tokens INTEGER NOT NULL DEFAULT 0 CHECK (output_tokens >= 0),
  reserved_cost_usd REAL NOT NULL DEFAULT 0.0 CHECK (reserved_cost_usd >= 0),
  reserved_input_tokens INTEGER NOT NULL DEFAULT 0 CHECK (reserved_input_tokens >= 0),
  reserved_output_tokens INTEGER NOT NULL DEFAULT 0 CHECK (reserved_output_tokens >= 0),
  budget_admitted_at INTEGER,
  started_at INTEGER,
  finished_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (run_id, node_id, attempt)
);
CREATE INDEX IF NOT EXISTS idx_orchestration_steps_run_status
  ON orchestration_step_attempts(run_id, status, node_id, attempt DESC);
CREATE INDEX IF NOT EXISTS idx_orchestration_steps_session
  ON orchestration_step_attempts(session_id) WHERE session_id IS NOT NULL;
)sql";
// Must follow the managed-session table, which its first statement indexes. In the composite
// foreign keys step_id refers to node_id of the attempt, so merges, executions and attestations
// need an existing attempt and go when it is deleted; events, artifacts and approvals depend on
// the run alone. An attempt has at most one merge operation and one attestation, and an approval
// at most one command execution. Reviews also include both commit hashes in their key: when
// target_sha moves from a to b, the same gate can get a new row. Event seq starts at 1, which fits
// last_event_seq starting at 0.
constexpr std::string_view kCreateLaterOrchestrationTables = R"sql(
CREATE INDEX IF NOT EXISTS idx_orchestration_managed_sessions_owner
  ON orchestration_managed_sessions(run_id, step_id, attempt);
CREATE TABLE IF NOT EXISTS orchestration_events (
  run_id TEXT NOT NULL REFERENCES orchestration_runs(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL CHECK (seq > 0),
  step_id TEXT,
  event_type TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(payload_json)),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (run_id, seq)
);
CREATE INDEX IF NOT EXISTS idx_orchestration_events_step ON orchestration_events(run_id, step_id, seq);
CREATE TABLE IF NOT EXISTS orchestration_merge_operations (
  operation_key TEXT PRIMARY KEY,
  run_id TEXT NOT NULL,
  step_id TEXT NOT NULL,
  attempt INTEGER NOT NULL CHECK (attempt > 0),
  source_branch TEXT NOT NULL,
  target_branch TEXT NOT NULL,
  source_sha TEXT NOT NULL,
  target_sha TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('intent', 'completed')),
  result_json TEXT CHECK (result_json IS NULL OR json_valid(result_json)),
  created_at INTEGER NOT NULL,
  completed_at INTEGER,
  UNIQUE (run_id, step_id, attempt),
  FOREIGN KEY (run_id, step_id, attempt)
    REFERENCES orchestration_step_attempts(run_id, node_id, attempt) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_orchestration_merge_operations_run_status
  ON orchestration_merge_operations(run_id, status, created_at);
CREATE TABLE IF NOT EXISTS orchestration_artifacts (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES orchestration_runs(id) ON DELETE CASCADE,
  step_id TEXT,
  attempt INTEGER,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  uri TEXT NOT NULL DEFAULT '',
  sha256 TEXT,
  metadata_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(metadata_json)),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_orchestration_artifacts_run_step
  ON orchestration_artifacts(run_id, step_id, created_at);
CREATE TABLE IF NOT EXISTS orchestration_approvals (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES orchestration_runs(id) ON DELETE CASCADE,
  step_id TEXT,
  attempt INTEGER CHECK (attempt IS NULL OR attempt > 0),
  snapshot_sha TEXT,
  binding_key TEXT,
  request_hash TEXT,
  command TEXT,
  cwd TEXT,
  timeout_ms INTEGER CHECK (timeout_ms IS NULL OR timeout_ms > 0),
  kind TEXT NOT NULL,
  prompt TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected', 'cancelled')),
  requested_at INTEGER NOT NULL,
  decided_at INTEGER,
  decided_by TEXT,
  note TEXT
);
CREATE INDEX IF NOT EXISTS idx_orchestration_approvals_run_status
  ON orchestration_approvals(run_id, status, requested_at);
CREATE TABLE IF NOT EXISTS orchestration_command_executions (
  request_hash TEXT PRIMARY KEY,
  approval_id TEXT NOT NULL UNIQUE REFERENCES orchestration_approvals(id) ON DELETE CASCADE,
  run_id TEXT NOT NULL,
  step_id TEXT NOT NULL,
  attempt INTEGER NOT NULL CHECK (attempt > 0),
  binding_key TEXT NOT NULL,
  execution_id TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL CHECK (status IN ('reserved', 'completed', 'failed')),
  result_json TEXT CHECK (result_json IS NULL OR json_valid(result_json)),
  error_message TEXT,
  created_at INTEGER NOT NULL,
  completed_at INTEGER,
  FOREIGN KEY (run_id, step_id, attempt)
    REFERENCES orchestration_step_attempts(run_id, node_id, attempt) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_orchestration_command_executions_run_status
  ON orchestration_command_executions(run_id, status, created_at);
CREATE TABLE IF NOT EXISTS orchestration_review_executions (
  execution_id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL,
  step_id TEXT NOT NULL,
  attempt INTEGER NOT NULL CHECK (attempt > 0),
  gate_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  source_sha TEXT NOT NULL,
  target_sha TEXT NOT NULL,
  target_branch TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('reserved', 'completed', 'failed')),
  result_json TEXT CHECK (result_json IS NULL OR json_valid(result_json)),
  error_message TEXT,
  dispatched_at INTEGER,
  created_at INTEGER NOT NULL,
  completed_at INTEGER,
  UNIQUE (run_id, step_id, attempt, gate_id, source_sha, target_sha, target_branch),
  FOREIGN KEY (run_id, step_id, attempt)
    REFERENCES orchestration_step_attempts(run_id, node_id, attempt) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_orchestration_review_executions_run_status
  ON orchestration_review_executions(run_id, status, created_at);
CREATE INDEX IF NOT EXISTS idx_orchestration_review_executions_session
  ON orchestration_review_executions(session_id);
CREATE TABLE IF NOT EXISTS orchestration_agent_terminal_attestations (
  run_id TEXT NOT NULL,
  step_id TEXT NOT NULL,
  attempt INTEGER NOT NULL CHECK (attempt > 0),
  session_id TEXT NOT NULL UNIQUE,
  outcome TEXT NOT NULL DEFAULT 'succeeded' CHECK (outcome IN ('succeeded', 'failed', 'cancelled')),
  output_json TEXT NOT NULL CHECK (json_valid(output_json)),
  error_message TEXT,
  cost_usd REAL NOT NULL CHECK (cost_usd >= 0),
  cost_usd_known INTEGER NOT NULL DEFAULT 1 CHECK (cost_usd_known IN (0, 1)),
  input_tokens INTEGER NOT NULL CHECK (input_tokens >= 0),
  output_tokens INTEGER NOT NULL CHECK (output_tokens >= 0),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (run_id, step_id, attempt),
  FOREIGN KEY (run_id, step_id, attempt)
    REFERENCES orchestration_step_attempts(run_id, node_id, attempt) ON DELETE CASCADE
);
)sql";
}  // namespace schema_orchestration_detail

// The managed-session table sits in the middle because the part after it begins with an index on
// that table. Its columns come from the shared list, so an edit there changes both this batch and
// the rebuild. On an older stored table the create does nothing, and the owner index still works
// because it uses only run_id, step_id and attempt, not settled_at. kCreateManagedSessionIndexes
// repeats that owner index, since a rebuild that drops the table loses it; keep both texts equal,
// as IF NOT EXISTS would not notice a difference.
const std::string_view kCreateOrchestrationTables =
    kJoinedSql<schema_orchestration_detail::kCreateRunAndStepTables,
               kCreateTableIfMissing<"orchestration_managed_sessions", kManagedSessionsColumns>,
               schema_orchestration_detail::kCreateLaterOrchestrationTables>;

// At most one unsettled managed session per attempt and purpose. Separate
// from the table batch: an older table without settled_at must be rebuilt
// before this index can exist.
const std::string_view kCreateManagedSessionIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_orchestration_managed_sessions_owner
  ON orchestration_managed_sessions(run_id, step_id, attempt);
CREATE UNIQUE INDEX IF NOT EXISTS idx_orchestration_managed_sessions_one_active_purpose
  ON orchestration_managed_sessions(run_id, step_id, attempt, purpose) WHERE settled_at IS NULL;
)sql";

// Approval indexes, after the binding columns exist.
const std::string_view kCreateApprovalIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_orchestration_approvals_step_attempt
  ON orchestration_approvals(run_id, step_id, attempt, status);
)sql";

// Replaced whenever the stored index differs from this definition (older
// releases had other columns), so it is compared rather than IF NOT EXISTS.
const std::string_view kCreateApprovalBindingIndex = R"sql(
CREATE UNIQUE INDEX idx_orchestration_approvals_binding
  ON orchestration_approvals(run_id, step_id, attempt, kind, binding_key, request_hash)
  WHERE binding_key IS NOT NULL AND request_hash IS NOT NULL
)sql";

// One unfinished run per project key, and no unfinished run without a key.
const std::string_view kCreateProjectKeyIndex = R"sql(
CREATE UNIQUE INDEX idx_orchestration_runs_one_active_project
  ON orchestration_runs(project_key) WHERE status NOT IN ('succeeded', 'failed', 'cancelled')
)sql";

// The unique project index alone would admit many unfinished runs with a NULL key, because SQLite
// treats NULLs as distinct; these triggers refuse them, and blank keys too. Moving a keyless run
// from 'failed' to 'running' aborts, while an UPDATE that sets only error_message doesn't fire the
// trigger. Rows already stored are not checked. ABORT undoes the failing statement but leaves the
// transaction open. The status list must match the one in kCreateProjectKeyIndex, or a status
// could escape one of the two rules. The bodies contain semicolons, so this text must not be split
// at them.
const std::string_view kCreateProjectKeyTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS trg_orchestration_runs_active_project_key_insert
BEFORE INSERT ON orchestration_runs
WHEN NEW.status NOT IN ('succeeded', 'failed', 'cancelled')
  AND (NEW.project_key IS NULL OR length(trim(NEW.project_key)) = 0)
BEGIN
  SELECT RAISE(ABORT, 'nonterminal orchestration requires project_key');
END;
CREATE TRIGGER IF NOT EXISTS trg_orchestration_runs_active_project_key_update
BEFORE UPDATE OF status, project_key ON orchestration_runs
WHEN NEW.status NOT IN ('succeeded', 'failed', 'cancelled')
  AND (NEW.project_key IS NULL OR length(trim(NEW.project_key)) = 0)
BEGIN
  SELECT RAISE(ABORT, 'nonterminal orchestration requires project_key');
END;
)sql";

}  // namespace qz::storage::schema
