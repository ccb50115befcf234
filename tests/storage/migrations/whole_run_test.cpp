// The whole start-up run on a file that holds the oldest form of every table
// a migration handles: after one start it must have exactly the schema of a
// new file (apart from the one intended difference), keep its rows, and a
// second start must change nothing.
#include "storage/database.hpp"
#include "storage/storage_test_support.hpp"

namespace qz::storage {
namespace {

using testing::exec;
using testing::normalized_schema;
using testing::open_main;
using testing::open_raw;
using testing::query_rows;
using testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// {project} is replaced by an existing folder, so the path repairs keep the
// rows as they are.
constexpr std::string_view kKitchenSink = R"sql(
CREATE TABLE sessions (id TEXT PRIMARY KEY, name TEXT NOT NULL, project_path TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'closed', created_at TEXT NOT NULL, model TEXT, icon_index INTEGER NOT NULL DEFAULT 0);
INSERT INTO sessions VALUES ('s1', 'old', '{project}', 'connected', 't', 'm', 3);
CREATE TABLE changelog_entries (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id)
  ON DELETE CASCADE, timestamp TEXT NOT NULL, headline TEXT NOT NULL, description TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT 'feature', files_changed TEXT NOT NULL DEFAULT '[]',
  turn_index INTEGER NOT NULL DEFAULT 0);
INSERT INTO changelog_entries (id, session_id, timestamp, headline, description) VALUES ('e1', 's1', 't', 'h', 'd');
CREATE TABLE session_messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  role TEXT NOT NULL, content TEXT NOT NULL, timestamp TEXT NOT NULL, thinking_content TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0);
INSERT INTO session_messages (id, session_id, role, content, timestamp) VALUES ('m1', 's1', 'user', 'x', 't');
CREATE TABLE task_plans (id TEXT PRIMARY KEY, project_path TEXT NOT NULL UNIQUE, plan_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')));
INSERT INTO task_plans VALUES ('p1', '/a', '{}', 'c', 'u');
CREATE TABLE planning_messages (id TEXT PRIMARY KEY, plan_id TEXT, content TEXT);
CREATE TABLE preserved_session_worktrees (session_id TEXT PRIMARY KEY, path TEXT);
CREATE TABLE scheduled_jobs (id TEXT PRIMARY KEY, project_path TEXT NOT NULL, name TEXT NOT NULL,
  query TEXT NOT NULL, agent_id TEXT NOT NULL DEFAULT 'claude_code', model TEXT, effort TEXT,
  enabled INTEGER NOT NULL DEFAULT 1, kind TEXT NOT NULL DEFAULT 'daily', time_of_day TEXT, days_of_week TEXT,
  run_at INTEGER, interval_minutes INTEGER, next_run_at INTEGER, last_run_at INTEGER, last_status TEXT,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE scheduled_job_runs (id TEXT PRIMARY KEY, job_id TEXT NOT NULL, project_path TEXT NOT NULL,
  job_name TEXT NOT NULL, session_id TEXT, status TEXT NOT NULL, outcome TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL, finished_at INTEGER);
CREATE TABLE project_tasks (id TEXT PRIMARY KEY, project_path TEXT NOT NULL, title TEXT NOT NULL,
  details TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'open', order_index INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);

CREATE TABLE api_logs (id TEXT PRIMARY KEY, timestamp TEXT NOT NULL, provider TEXT NOT NULL, model TEXT NOT NULL,
  session_id TEXT NOT NULL, input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,
  cost_usd REAL NOT NULL DEFAULT 0.0, success INTEGER NOT NULL DEFAULT 1, error_message TEXT,
  FOREIGN KEY (session_id) REFERENCES sessions(id));
INSERT INTO api_logs (id, timestamp, provider, model, session_id) VALUES ('l1', 't', 'p', 'm', 's1');

CREATE TABLE handover_lineage (
  target_session_id TEXT PRIMARY KEY CHECK (length(trim(target_session_id)) > 0),
  source_session_id TEXT NOT NULL CHECK (length(trim(source_session_id)) > 0),
  source_provider TEXT NOT NULL CHECK (length(trim(source_provider)) > 0),
  source_model TEXT,
  checkpoint_content TEXT NOT NULL CHECK (
    length(trim(checkpoint_content)) > 0 AND length(CAST(checkpoint_content AS BLOB)) <= 2097152),
  created_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE INDEX idx_handover_lineage_source ON handover_lineage(source_session_id);
INSERT INTO handover_lineage VALUES ('t1', 's1', 'codex', NULL, 'checkpoint', 'c');
CREATE TABLE handover_runs (
  run_id TEXT PRIMARY KEY CHECK (length(trim(run_id)) > 0),
  source_session_id TEXT NOT NULL CHECK (length(trim(source_session_id)) > 0),
  target_session_id TEXT CHECK (target_session_id IS NULL OR length(trim(target_session_id)) > 0),
  source_workspace_path TEXT NOT NULL CHECK (length(trim(source_workspace_path)) > 0),
  source_branch TEXT CHECK (source_branch IS NULL OR length(trim(source_branch)) > 0),
  target_provider TEXT NOT NULL CHECK (target_provider IN ('claude_code', 'codex', 'opencode')),
  phase TEXT NOT NULL CHECK (phase IN ('preparing', 'pre_ack', 'target_owned', 'uncertain')),
  status TEXT NOT NULL CHECK (status IN ('active', 'completed', 'failed', 'cancelled')),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  CHECK (status != 'completed' OR target_provider = 'opencode'));
CREATE INDEX idx_handover_runs_active ON handover_runs(status, updated_at);
INSERT INTO handover_runs (run_id, source_session_id, target_session_id, source_workspace_path, target_provider,
                           phase, status)
  VALUES ('h1', 's1', 's1', '{project}', 'codex', 'preparing', 'active');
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
  source_agent_id TEXT NOT NULL CHECK (source_agent_id IN ('claude_code', 'codex', 'opencode')),
  source_model TEXT CHECK (source_model IS NULL OR length(trim(source_model)) > 0),
  source_effort TEXT CHECK (source_effort IS NULL OR length(trim(source_effort)) > 0),
  expected_base_head TEXT NOT NULL CHECK (length(trim(expected_base_head)) > 0),
  artifact_commit_sha TEXT NOT NULL CHECK (length(trim(artifact_commit_sha)) > 0),
  artifact_relative_path TEXT NOT NULL CHECK (length(trim(artifact_relative_path)) > 0),
  merge_sha TEXT,
  next_goal TEXT,
  stage TEXT NOT NULL CHECK (stage IN ('merge-pending', 'create-target', 'verify-target', 'seed-target',
    'finalize-target', 'close-source', 'delete-source-branch', 'completed')),
  status TEXT NOT NULL CHECK (status IN ('active', 'completed', 'failed')),
  seed_restore_snapshot TEXT CHECK (seed_restore_snapshot IS NULL OR length(CAST(seed_restore_snapshot AS BLOB)) <= 65536),
  last_error TEXT CHECK (last_error IS NULL OR length(CAST(last_error AS BLOB)) <= 16384),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  CHECK (source_session_id != target_session_id),
  CHECK (project_path_key != source_worktree_key),
  CHECK (source_branch != base_branch),
  CHECK ((stage = 'merge-pending' AND merge_sha IS NULL) OR (stage != 'merge-pending' AND merge_sha IS NOT NULL)),
  CHECK (seed_restore_snapshot IS NULL OR stage = 'seed-target'),
  CHECK ((status = 'completed' AND stage = 'completed') OR (status IN ('active', 'failed') AND stage != 'completed')),
  CHECK (last_error IS NULL OR status = 'failed'));
INSERT INTO merge_handover_runs (run_id, source_session_id, target_session_id, project_path, project_path_key,
  source_worktree_path, source_worktree_key, source_branch, base_branch, source_agent_id, expected_base_head,
  artifact_commit_sha, artifact_relative_path, stage, status)
  VALUES ('m1', 's1', 's2', '/p', '/p', '/w', '/w', 'feature', 'main', 'codex', 'h', 'a', 'x.md', 'merge-pending',
          'active');
CREATE TABLE account_usage_windows (agent_id TEXT NOT NULL, window_type TEXT NOT NULL,
  window_duration_mins INTEGER NOT NULL DEFAULT -1, window_label TEXT, used_percent REAL, remaining_percent REAL,
  resets_at REAL, credits_balance TEXT, credits_unlimited INTEGER, plan_type TEXT, warning INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL, PRIMARY KEY (agent_id, window_type, window_duration_mins));
INSERT INTO account_usage_windows (agent_id, window_type, updated_at) VALUES ('codex', 'primary', 1);

CREATE TABLE team_runs (id TEXT PRIMARY KEY, lead_session_id TEXT NOT NULL, project_path TEXT NOT NULL,
  workspace_path TEXT NOT NULL, multiplier INTEGER NOT NULL, status TEXT NOT NULL,
  mode TEXT NOT NULL DEFAULT 'advisory', config_json TEXT NOT NULL DEFAULT '{}', created_at INTEGER NOT NULL,
  completed_at INTEGER);
INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, status, created_at)
  VALUES ('tr1', 's1', '/p', '/p', 3, 'running', 1);
CREATE TABLE team_tasks (id TEXT PRIMARY KEY, run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  label TEXT NOT NULL, title TEXT NOT NULL, goal TEXT NOT NULL DEFAULT '', files_json TEXT NOT NULL DEFAULT '[]',
  depends_on_json TEXT NOT NULL DEFAULT '[]', wave_index INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL,
  assigned_session_id TEXT, result_summary TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE team_claims (id TEXT PRIMARY KEY, run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  task_id TEXT NOT NULL, session_id TEXT NOT NULL, path_glob TEXT NOT NULL, status TEXT NOT NULL,
  created_at INTEGER NOT NULL, released_at INTEGER);
CREATE TABLE team_turn_ledger (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL,
  member_role TEXT NOT NULL CHECK (member_role IN ('lead', 'worker', 'unknown')),
  task_id TEXT NOT NULL,
  assignment_generation INTEGER NOT NULL DEFAULT 0,
  turn_kind TEXT NOT NULL,
  model TEXT NOT NULL,
  effort TEXT NOT NULL,
  mode TEXT NOT NULL,
  rework INTEGER NOT NULL DEFAULT 0 CHECK (rework IN (0, 1)),
  status TEXT NOT NULL CHECK (status IN ('active', 'completed', 'interrupted', 'failed', 'dispatch_failed')),
  input_tokens INTEGER,
  output_tokens INTEGER,
  reasoning_tokens INTEGER,
  cached_input_tokens INTEGER,
  duration_ms INTEGER,
  cancellation_epoch INTEGER NOT NULL DEFAULT 0,
  started_at INTEGER NOT NULL,
  completed_at INTEGER);
CREATE UNIQUE INDEX idx_team_turn_one_active_member ON team_turn_ledger(run_id, session_id) WHERE status = 'active';
INSERT INTO team_turn_ledger (id, run_id, session_id, member_role, task_id, turn_kind, model, effort, mode, status,
                              started_at)
  VALUES ('turn1', 'tr1', 's1', 'worker', 'task', 'work', 'm', 'high', 'build', 'active', 1);

CREATE TABLE shared_task_boards (shared_project_id TEXT PRIMARY KEY, board_path TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL CHECK (role IN ('owner', 'editor')), owner_display_name TEXT NOT NULL DEFAULT '',
  membership_id TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL CHECK (state IN ('key_pending', 'active', 'paused', 'left', 'revoked')),
  membership_generation INTEGER NOT NULL DEFAULT 1, key_epoch INTEGER NOT NULL DEFAULT 1,
  last_server_sequence INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
INSERT INTO shared_task_boards (shared_project_id, board_path, role, state, created_at, updated_at)
  VALUES ('b1', '/board', 'owner', 'active', 1, 1);
CREATE TABLE task_sync_outbox (operation_id TEXT PRIMARY KEY, shared_project_id TEXT NOT NULL,
  actor_device_id TEXT NOT NULL, actor_sequence INTEGER NOT NULL, membership_generation INTEGER NOT NULL,
  key_epoch INTEGER NOT NULL, schema_version INTEGER NOT NULL,
  operation_class TEXT NOT NULL CHECK (operation_class IN ('task.create', 'task.fields.patch', 'task.workflow.set',
    'task.position.set', 'task.delete', 'task.restore')),
  ciphertext TEXT NOT NULL, ciphertext_hash TEXT NOT NULL, signature TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('pending', 'accepted', 'rejected')), server_sequence INTEGER,
  rejection_code TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
  UNIQUE (shared_project_id, actor_device_id, actor_sequence));
INSERT INTO task_sync_outbox (operation_id, shared_project_id, actor_device_id, actor_sequence, membership_generation,
  key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature, state, created_at, updated_at)
  VALUES ('op1', 'b1', 'd', 1, 1, 1, 2, 'task.create', 'c', 'h', 's', 'pending', 1, 1);
CREATE TABLE task_sync_inbox (shared_project_id TEXT NOT NULL, server_sequence INTEGER NOT NULL,
  operation_id TEXT NOT NULL UNIQUE, actor_device_id TEXT NOT NULL, actor_sequence INTEGER NOT NULL,
  membership_generation INTEGER NOT NULL, key_epoch INTEGER NOT NULL, schema_version INTEGER NOT NULL,
  operation_class TEXT NOT NULL CHECK (operation_class IN ('task.create', 'task.fields.patch', 'task.workflow.set',
    'task.position.set', 'task.delete', 'task.restore')),
  ciphertext TEXT NOT NULL, ciphertext_hash TEXT NOT NULL, signature TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('pending', 'applied', 'quarantined')), received_at INTEGER NOT NULL,
  applied_at INTEGER, PRIMARY KEY (shared_project_id, server_sequence));
CREATE TABLE task_sync_rotation_commands (id TEXT PRIMARY KEY);

CREATE TABLE orchestration_runs (
  id TEXT PRIMARY KEY,
  definition_id TEXT REFERENCES orchestration_definitions(id) ON DELETE SET NULL,
  definition_version INTEGER,
  project_path TEXT NOT NULL,
  objective TEXT NOT NULL,
  specification TEXT NOT NULL DEFAULT '',
  plan_json TEXT NOT NULL CHECK (json_valid(plan_json)),
  policy_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(policy_json)),
  budget_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(budget_json)),
  base_sha TEXT,
  status TEXT NOT NULL CHECK (status IN ('draft', 'validating', 'awaiting_approval', 'queued', 'running', 'paused',
    'waiting_user', 'succeeded', 'failed', 'cancelled', 'recovering')),
  last_event_seq INTEGER NOT NULL DEFAULT 0 CHECK (last_event_seq >= 0),
  error_message TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  started_at INTEGER,
  finished_at INTEGER);
INSERT INTO orchestration_runs (id, project_path, objective, plan_json, status, created_at, updated_at)
  VALUES ('r1', '{project}', 'goal', '{"schemaVersion":1}', 'running', 1, 1);
CREATE TABLE orchestration_step_attempts (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES orchestration_runs(id) ON DELETE CASCADE,
  node_id TEXT NOT NULL,
  attempt INTEGER NOT NULL CHECK (attempt > 0),
  status TEXT NOT NULL CHECK (status IN ('pending', 'ready', 'running', 'verifying', 'waiting_approval', 'merging',
    'succeeded', 'failed', 'skipped', 'cancelled')),
  executor_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(executor_json)),
  session_id TEXT,
  worktree_path TEXT,
  branch TEXT,
  input_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(input_json)),
  output_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(output_json)),
  error_message TEXT,
  cost_usd REAL NOT NULL DEFAULT 0.0 CHECK (cost_usd >= 0),
  input_tokens INTEGER NOT NULL DEFAULT 0 CHECK (input_tokens >= 0),
  output_tokens INTEGER NOT NULL DEFAULT 0 CHECK (output_tokens >= 0),
  started_at INTEGER,
  finished_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (run_id, node_id, attempt));
INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at)
  VALUES ('st1', 'r1', 'n1', 1, 'running', 1, 1);
CREATE TABLE orchestration_managed_sessions (
  session_id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES orchestration_runs(id) ON DELETE CASCADE,
  step_id TEXT NOT NULL,
  attempt INTEGER NOT NULL CHECK (attempt > 0),
  purpose TEXT NOT NULL CHECK (purpose IN ('agent_turn', 'workspace_materialization', 'private_review')),
  created_at INTEGER NOT NULL,
  UNIQUE (run_id, step_id, attempt, purpose));
INSERT INTO orchestration_managed_sessions VALUES ('ms1', 'r1', 'n1', 1, 'agent_turn', 1);
CREATE TABLE orchestration_approvals (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES orchestration_runs(id) ON DELETE CASCADE,
  step_id TEXT,
  kind TEXT NOT NULL,
  prompt TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected', 'cancelled')),
  requested_at INTEGER NOT NULL,
  decided_at INTEGER,
  decided_by TEXT,
  note TEXT);
INSERT INTO orchestration_approvals (id, run_id, step_id, kind, prompt, requested_at)
  VALUES ('a1', 'r1', 'n1', 'command', 'ok?', 1);
CREATE TABLE orchestration_review_executions (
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
  created_at INTEGER NOT NULL,
  completed_at INTEGER,
  UNIQUE (run_id, step_id, attempt, gate_id, source_sha, target_sha, target_branch),
  FOREIGN KEY (run_id, step_id, attempt)
    REFERENCES orchestration_step_attempts(run_id, node_id, attempt) ON DELETE CASCADE);
INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, source_sha,
  target_sha, target_branch, status, created_at)
  VALUES ('x1', 'r1', 'n1', 1, 'g', 'rs', 'a', 'b', 'main', 'reserved', 42);
CREATE TABLE orchestration_agent_terminal_attestations (
  run_id TEXT NOT NULL,
  step_id TEXT NOT NULL,
  attempt INTEGER NOT NULL CHECK (attempt > 0),
  session_id TEXT NOT NULL UNIQUE,
  output_json TEXT NOT NULL CHECK (json_valid(output_json)),
  cost_usd REAL NOT NULL CHECK (cost_usd >= 0),
  input_tokens INTEGER NOT NULL CHECK (input_tokens >= 0),
  output_tokens INTEGER NOT NULL CHECK (output_tokens >= 0),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (run_id, step_id, attempt),
  FOREIGN KEY (run_id, step_id, attempt)
    REFERENCES orchestration_step_attempts(run_id, node_id, attempt) ON DELETE CASCADE);
INSERT INTO orchestration_agent_terminal_attestations VALUES ('r1', 'n1', 1, 'as', '{}', 0.5, 1, 2, 3);

CREATE TABLE git_operation_records (id TEXT PRIMARY KEY, project_path TEXT NOT NULL, session_id TEXT,
  operation TEXT NOT NULL, status TEXT NOT NULL, message TEXT NOT NULL DEFAULT '', before_head_sha TEXT,
  after_head_sha TEXT, branch TEXT, before_proof_json TEXT, after_proof_json TEXT, undo_token_json TEXT,
  error_kind TEXT, error_message TEXT, created_at INTEGER NOT NULL,
  recovery_status TEXT NOT NULL DEFAULT 'unavailable', recovery_error TEXT, recovered_at INTEGER);
INSERT INTO git_operation_records (id, project_path, operation, status, created_at)
  VALUES ('g1', '/repo', 'commit', 'ok', 1);
)sql";

// Returns a copy of the script with each {project} token replaced; the template stays unchanged.
// The token stands in the sessions, handover_runs and orchestration_runs rows, inside
// single-quoted SQL strings, so the path itself must not contain a single quote.
std::string with_project(std::string_view sql, const std::string& project) {
  std::string text(sql);
  // Searching for the whole token leaves the other braces in the script alone, such as the '{}'
  // JSON defaults and '{"schemaVersion":1}'.
  for (auto at = text.find("{project}"); at != std::string::npos; at = text.find("{project}", at)) {
    // 9 is the length of "{project}": seven letters and two braces. It has to change together with
    // the token, or part of the token would stay in the path or text after it would be lost.
    text.replace(at, 9, project);
    // The search goes on behind the inserted path. If it began at the same place, a path that
    // itself contained the token would be replaced again and again without end.
    at += project.size();
  }
  return text;
}

// The one intended difference: a new table declares cost_usd_known with
// default 1, while the column added to an older table defaults to 0 so that
// the rows from before it read as cost unknown.
std::vector<std::string> without_intended_differences(std::vector<std::string> dump) {
  // The lines are edited in place in the function's own copy, since dump is taken by value. The
  // caller's vector is untouched, and the order and number of lines stay the same, which the later
  // comparison of whole vectors needs.
  for (auto& line : dump) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // bar after the table name keeps out any table whose name merely begins with the same words,
    // and the leading "table|" keeps out lines for other kinds of object.
    if (line.rfind("table|orchestration_step_attempts|", 0) == 0 ||
        line.rfind("table|orchestration_agent_terminal_attestations|", 0) == 0) {
      // This is the column as the normalized dump writes it: lower case, with no blank between
      // "check" and its bracket or after the comma. If normalized_schema changes its spacing or
      // case, this text and its replacement must change with it, or the search will find nothing.
      const std::string legacy = "cost_usd_known integer not null default 0 check(cost_usd_known in(0,1))";
      auto at = line.find(legacy);
      // The difference is required, not just tolerated. If a migrated table no longer has the
      // default 0, the check fails and prints the whole definition, so this exception cannot
      // quietly outlive its reason. It is an EXPECT because the function returns a vector, where a
      // fatal assertion would not compile.
      EXPECT_NE(at, std::string::npos) << line;
      // Calling replace with npos would throw std::out_of_range, hence the guard. Only the default
      // goes from 0 to 1; any other deviation in the same definition stays in the line and still
      // makes the schema comparison fail.
      if (at != std::string::npos) line.replace(at, legacy.size(), "cost_usd_known integer not null default 1 check(cost_usd_known in(0,1))");
    }
  }
  return dump;
}

// One file is created from nothing and the other starts from the kitchen sink script, and the two
// schemas are then compared. The row checks that follow read the migrated file, and the last part
// starts it once more. The order matters: the row checks and the dumps taken before that start
// describe the result of a single start.
TEST(WholeRun, KitchenSinkLegacyFileReachesTheNewSchemaAndKeepsItsRows) {
  // Each database has a folder of its own, so the two starts do not share a file. The legacy
  // folder has a second use as the existing project folder that the seeded rows point to.
  TempDir fresh_dir;
  TempDir legacy_dir;
  { Database db = open_main(fresh_dir.db_path()); }
  // The key columns checked below are expected to equal this exact string. Beginning with the
  // resolved form keeps a temporary folder reached through a symbolic link from giving two
  // spellings of one path. canonical throws if the folder does not exist, so legacy_dir has to be
  // created first.
  const std::string project = std::filesystem::canonical(legacy_dir.path()).string();
  { Database db = testing::start_on_legacy_file(legacy_dir.db_path(), with_project(kKitchenSink, project)); }

  // Both connections are opened after the Database objects of the starts have gone out of scope.
  // They are declared after the TempDir objects, so they are also destroyed before them, while the
  // folders still exist.
  Connection fresh = open_raw(fresh_dir.db_path());
  Connection legacy = open_raw(legacy_dir.db_path());
  // Only the legacy side is adjusted; the new file's dump is the reference and goes in unchanged.
  // Comparing whole vectors makes the match work both ways: an object the migrations failed to
  // create and an old one they left behind both show up as a difference. A new column therefore
  // has to be added both to the schema of new files and by a migration, in a form that normalizes
  // to the same text.
  EXPECT_EQ(without_intended_differences(normalized_schema(legacy)), normalized_schema(fresh));

  // One row per table survives, with its values and the new columns' defaults.
  EXPECT_THAT(query_rows(legacy, "SELECT correlation_kind, feature, outcome FROM api_logs"),
              ElementsAre("session|changelog_turn|ok"));
  // The old table has source_workspace_path but no source_workspace_key. The seeded path is the
  // resolved project folder, so the key comes out as the same text, and the run is still active
  // after the start.
  EXPECT_THAT(query_rows(legacy, "SELECT source_workspace_key, status FROM handover_runs"),
              ElementsAre(project + "|active"));
  // The lineage row names the target session 't1', for which the script inserts no session. The
  // row must survive all the same, so a migration may not tie lineage to existing target sessions.
  EXPECT_THAT(query_rows(legacy, "SELECT checkpoint_content FROM handover_lineage"), ElementsAre("checkpoint"));
  // The seed has to satisfy the table's own checks before any migration runs: 'merge-pending'
  // requires a NULL merge_sha, and the key '/p' must differ from the worktree key '/w'. Values
  // added to the seed must fit these pairs, or the script itself fails.
  EXPECT_THAT(query_rows(legacy, "SELECT run_id, source_agent_id FROM merge_handover_runs"), ElementsAre("m1|codex"));
  // The old key was agent_id, window_type and window_duration_mins, without a scope. An existing
  // window takes its agent's id as scope, so 'codex' appears twice.
  EXPECT_THAT(query_rows(legacy, "SELECT agent_id, scope_id FROM account_usage_windows"), ElementsAre("codex|codex"));
  // The turn was active under the old one-per-member index and comes through as the member's root
  // turn.
  EXPECT_THAT(query_rows(legacy, "SELECT id, provider_turn_id FROM team_turn_ledger"), ElementsAre("turn1|root"));
  // The board was seeded without version columns. The values it receives must be the supported
  // ones, because the same start also removes unsupported boards together with their sync rows.
  EXPECT_THAT(query_rows(legacy, "SELECT protocol_version, schema_version FROM shared_task_boards"),
              ElementsAre("task-sync-v2|2"));
  // 'op1' belongs to board 'b1', so it survives only if the board does and if the journal rebuild
  // copies the row. The old outbox had no references column, which is why the value is an empty
  // list and not NULL.
  EXPECT_THAT(query_rows(legacy, "SELECT operation_id, asset_refs_json FROM task_sync_outbox"), ElementsAre("op1|[]"));
  // The run keeps its status 'running'; the start must not settle or restart it as a side effect
  // of changing the table. The old table has no project_key, and the expected key is the seeded
  // project_path, again in its resolved form.
  EXPECT_THAT(query_rows(legacy, "SELECT status, project_key FROM orchestration_runs"),
              ElementsAre("running|" + project));
  // The old attempt stores cost_usd 0.0 by default, which cannot be told apart from a real cost of
  // nothing, so the flag reads 0 for unknown. No budget was reserved for it, and the admission
  // time stays NULL instead of being filled with a made-up one.
  EXPECT_THAT(query_rows(legacy, "SELECT cost_usd_known, reserved_cost_usd, budget_admitted_at "
                                 "FROM orchestration_step_attempts"),
              ElementsAre("0|0.0|NULL"));
  // The old row holds no settling time, so the session must come through as not yet settled. Its
  // run 'r1' is still running, and a time filled in here would say that the session had ended.
  EXPECT_THAT(query_rows(legacy, "SELECT session_id, settled_at FROM orchestration_managed_sessions"),
              ElementsAre("ms1|NULL"));
  // The approval names step 'n1', which has exactly one attempt in the seed, yet the attempt must
  // stay NULL: the migration may not infer a link that the old row did not record. The status
  // 'pending' comes from the old column default, as the INSERT leaves it out.
  EXPECT_THAT(query_rows(legacy, "SELECT id, status, attempt, binding_key FROM orchestration_approvals"),
              ElementsAre("a1|pending|NULL|NULL"));
  // The seed gives this row created_at 42, a number used for no other time in the script. Finding
  // 42 in the new column shows that it was filled from the row's own creation time and not from
  // the clock or from another table.
  EXPECT_THAT(query_rows(legacy, "SELECT dispatched_at FROM orchestration_review_executions"), ElementsAre("42"));
  // The old table had no outcome, and an attestation from it counts as succeeded without an error.
  // The row does store a cost of 0.5, but cost_usd_known is still 0: the flag depends on the row
  // being older than the column, not on whether the amount is zero.
  EXPECT_THAT(query_rows(legacy, "SELECT outcome, error_message, cost_usd_known "
                                 "FROM orchestration_agent_terminal_attestations"),
              ElementsAre("succeeded|NULL|0"));
  // The old record has only project_path, so the repository path is taken from it: '/repo' in,
  // '/repo' out.
  EXPECT_THAT(query_rows(legacy, "SELECT repository_path FROM git_operation_records"), ElementsAre("/repo"));
  // The script does not create this table, so the query works only if the start did. The count of
  // 0 also shows that migrating run 'r1' recorded no events of its own, which agrees with the
  // run's default last_event_seq of 0.
  EXPECT_THAT(query_rows(legacy, "SELECT COUNT(*) FROM orchestration_events"), ElementsAre("0"));

  // A second start finds nothing left to do.
  auto before = std::pair(testing::schema_dump(legacy), testing::row_dump(legacy));
  { Database db = open_main(legacy_dir.db_path()); }
  // The dumps in before were taken through the earlier connection, ahead of the second start.
  // Reading through a newly opened connection afterwards compares what is in the file now with
  // those stored copies.
  Connection again = open_raw(legacy_dir.db_path());
  // Both dumps describe the same file, so no allowance for intended differences is needed, and
  // schema_dump is used in place of the normalized form. A migration that does not recognise its
  // own result and rebuilds a table in a different form would be caught here.
  EXPECT_EQ(testing::schema_dump(again), before.first);
  // Equal schemas would not reveal a backfill that runs on each start, so the rows are compared
  // too. A step that overwrote a filled column or inserted a row a second time would change this
  // dump. A new migration therefore needs a condition that is no longer met once it has run.
  EXPECT_EQ(testing::row_dump(again), before.second);
}

}  // namespace
}  // namespace qz::storage
