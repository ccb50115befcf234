// Guarded git operation records, the recall index with its full-text table,
// remote-access links and audit, and the loop event log.
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::schema {

// IF NOT EXISTS leaves an existing table as it is, so a column added here reaches only new files
// and older ones need a migration as well. The session id carries no foreign key, so a record
// stays when its session is deleted. A row inserted without a recovery status starts as
// 'unavailable'; the partial index in kCreateRetentionSweepIndexes matches the exact text
// 'recovering', so renaming that state means changing both. The index returns one project's
// records newest first without a sort. The string holds two statements, so whatever runs it must
// carry on past the first semicolon.
const std::string_view kCreateGitOperationRecords = R"sql(
CREATE TABLE IF NOT EXISTS git_operation_records (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  repository_path TEXT,
  session_id TEXT,
  operation TEXT NOT NULL,
  status TEXT NOT NULL,
  message TEXT NOT NULL DEFAULT '',
  before_head_sha TEXT,
  after_head_sha TEXT,
  branch TEXT,
  before_proof_json TEXT,
  after_proof_json TEXT,
  undo_token_json TEXT,
  error_kind TEXT,
  error_message TEXT,
  created_at INTEGER NOT NULL,
  recovery_status TEXT NOT NULL DEFAULT 'unavailable',
  recovery_error TEXT,
  recovered_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_git_operation_records_project_time
  ON git_operation_records(project_path, created_at DESC);
)sql";

// This index needs the repository_path column to be there already. CREATE TABLE IF NOT EXISTS adds
// no column to an older table, and CREATE INDEX fails on a column that is missing, so on such a
// file the column must be added before this statement runs. Rows whose repository_path is NULL are
// indexed too, but an equality test on a path never returns them.
const std::string_view kCreateGitOperationRepositoryIndex =
    "CREATE INDEX IF NOT EXISTS idx_git_operation_records_repository_time "
    "ON git_operation_records(repository_path, created_at DESC)";

// The start-up back-fills below run at every start; these partial indexes
// hold only the rows a back-fill would change, so on a current file each
// back-fill is an empty index probe instead of a scan of a large table.
const std::string_view kCreateApiLogBackfillIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_api_logs_unknown_correlation
  ON api_logs(correlation_kind) WHERE correlation_kind = 'unknown';
CREATE INDEX IF NOT EXISTS idx_api_logs_unmarked_failure
  ON api_logs(success) WHERE success = 0 AND outcome = 'ok';
)sql";

// Both tests are needed: length(trim(NULL)) is NULL rather than 0, so the second test alone would
// miss NULL paths. A path of '' or of three spaces trims to length 0 and is indexed, while '/repo'
// is not. The one-argument trim strips spaces only, so a path holding just a tab stays out. SQLite
// uses a partial index only when the query's own WHERE clause implies the index's condition, so
// the back-fill's filter and this one have to change together. A row leaves the index as soon as
// it gets a real path.
const std::string_view kCreateGitOperationBackfillIndex =
    "CREATE INDEX IF NOT EXISTS idx_git_operation_records_missing_repository "
    "ON git_operation_records(repository_path) "
    "WHERE repository_path IS NULL OR length(trim(repository_path)) = 0";

// The start-up retention sweeps filter on these columns at every start; without
// an index each sweep would scan a table that grows with every session.
const std::string_view kCreateRetentionSweepIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_sessions_status ON sessions(status);
CREATE INDEX IF NOT EXISTS idx_sessions_closed_at ON sessions(closed_at);
CREATE INDEX IF NOT EXISTS idx_monitor_runs_started_at ON monitor_runs(started_at);
CREATE INDEX IF NOT EXISTS idx_monitor_runs_status ON monitor_runs(status);
CREATE INDEX IF NOT EXISTS idx_monitor_source_health_checked_at ON monitor_source_health(checked_at);
CREATE INDEX IF NOT EXISTS idx_monitor_telemetry_started_at ON monitor_telemetry_spans(started_at);
CREATE INDEX IF NOT EXISTS idx_git_operation_records_recovering ON git_operation_records(recovery_status)
  WHERE recovery_status = 'recovering';
)sql";

// The full-text table keeps its own copy of the text: a contentless table
// would refuse the plain deletes that re-indexing a note needs. Its rowid is
// the id of the recall_notes row; nothing deletes FTS rows automatically.
const std::string_view kCreateRecallTables = R"sql(
CREATE TABLE IF NOT EXISTS recall_vaults (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_path TEXT NOT NULL,
  vault_path TEXT NOT NULL,
  is_meta INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  last_indexed_at TEXT,
  UNIQUE (project_path, is_meta)
);
CREATE TABLE IF NOT EXISTS recall_notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  vault_id INTEGER NOT NULL REFERENCES recall_vaults(id) ON DELETE CASCADE,
  note_id TEXT NOT NULL,
  type TEXT NOT NULL,
  title TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active',
  trust TEXT NOT NULL DEFAULT 'medium',
  severity TEXT,
  discovered_at TEXT NOT NULL,
  last_verified_at TEXT NOT NULL,
  file_path TEXT NOT NULL,
  body_hash TEXT NOT NULL,
  UNIQUE (vault_id, note_id)
);
CREATE INDEX IF NOT EXISTS idx_recall_notes_vault ON recall_notes(vault_id);
CREATE INDEX IF NOT EXISTS idx_recall_notes_type ON recall_notes(type);
CREATE TABLE IF NOT EXISTS recall_note_paths (
  note_id INTEGER NOT NULL REFERENCES recall_notes(id) ON DELETE CASCADE,
  source_path TEXT NOT NULL,
  PRIMARY KEY (note_id, source_path)
);
CREATE INDEX IF NOT EXISTS idx_recall_note_paths_path ON recall_note_paths(source_path);
CREATE TABLE IF NOT EXISTS recall_note_commits (
  note_id INTEGER NOT NULL REFERENCES recall_notes(id) ON DELETE CASCADE,
  commit_hash TEXT NOT NULL,
  role TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  PRIMARY KEY (note_id, commit_hash, role)
);
CREATE TABLE IF NOT EXISTS recall_note_links (
  src_note_id INTEGER NOT NULL REFERENCES recall_notes(id) ON DELETE CASCADE,
  dst_note_id INTEGER,
  dst_text TEXT NOT NULL,
  is_meta INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (src_note_id, dst_text)
);
CREATE INDEX IF NOT EXISTS idx_recall_note_links_dst ON recall_note_links(dst_note_id);
CREATE TABLE IF NOT EXISTS recall_note_tags (
  note_id INTEGER NOT NULL REFERENCES recall_notes(id) ON DELETE CASCADE,
  tag TEXT NOT NULL,
  PRIMARY KEY (note_id, tag)
);
CREATE INDEX IF NOT EXISTS idx_recall_note_tags_tag ON recall_note_tags(tag);
CREATE VIRTUAL TABLE IF NOT EXISTS recall_notes_fts
  USING fts5(title, body, tokenize = 'unicode61 remove_diacritics 2');
CREATE TABLE IF NOT EXISTS recall_enrichments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_path TEXT NOT NULL,
  session_id TEXT,
  occurred_at TEXT NOT NULL,
  user_prompt_summary TEXT,
  notes_injected TEXT NOT NULL,
  brief_tokens INTEGER,
  model_used TEXT,
  cost_usd REAL
);
CREATE INDEX IF NOT EXISTS idx_recall_enrichments_project ON recall_enrichments(project_path);
CREATE TABLE IF NOT EXISTS recall_harvests (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_path TEXT NOT NULL,
  session_id TEXT,
  commit_hash TEXT,
  occurred_at TEXT NOT NULL,
  note_id INTEGER REFERENCES recall_notes(id) ON DELETE SET NULL,
  fidelity_status TEXT,
  flagged_tokens TEXT,
  model_used TEXT,
  cost_usd REAL
);
CREATE INDEX IF NOT EXISTS idx_recall_harvests_project ON recall_harvests(project_path);
CREATE INDEX IF NOT EXISTS idx_recall_harvests_commit ON recall_harvests(commit_hash);
CREATE TABLE IF NOT EXISTS recall_misses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_path TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  source_path TEXT NOT NULL,
  has_note INTEGER NOT NULL,
  processed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_recall_misses_project ON recall_misses(project_path);
)sql";

// None of the three tables references another, so deleting a link leaves its audit events and
// stored outcomes behind until they are removed on their own. An insert that leaves out status
// creates an active link, and device_id is not unique, so one device may own several links. The
// key of remote_idempotency allows one outcome per command on each link: a second plain insert of
// ('A', 'c1') fails, while ('B', 'c1') is a separate row. Its index on created_at alone finds old
// outcomes without going through the links one by one.
const std::string_view kCreateRemoteTables = R"sql(
CREATE TABLE IF NOT EXISTS private_links (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL DEFAULT '',
  device_id TEXT NOT NULL,
  device_name TEXT NOT NULL DEFAULT '',
  device_platform TEXT NOT NULL DEFAULT '',
  device_fingerprint TEXT NOT NULL DEFAULT '',
  privilege_tier TEXT NOT NULL DEFAULT 'safe',
  status TEXT NOT NULL DEFAULT 'active',
  created_at INTEGER NOT NULL,
  suspended_at INTEGER,
  revoked_at INTEGER,
  last_connected_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_private_links_status ON private_links(status, created_at DESC);
CREATE TABLE IF NOT EXISTS remote_audit_events (
  id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL,
  project_id TEXT,
  session_id TEXT,
  capability TEXT NOT NULL,
  result TEXT NOT NULL,
  risk TEXT NOT NULL DEFAULT 'safe',
  detail TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_remote_audit_device_time ON remote_audit_events(device_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_remote_audit_time ON remote_audit_events(created_at DESC);
CREATE TABLE IF NOT EXISTS remote_idempotency (
  link_id TEXT NOT NULL,
  command_id TEXT NOT NULL,
  outcome_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (link_id, command_id)
);
CREATE INDEX IF NOT EXISTS idx_remote_idempotency_time ON remote_idempotency(created_at);
)sql";

// Here recorded_at is text, so ranges and sorting compare characters, and they follow time only if
// each writer uses one fixed-width format with the largest unit first. The second index suits a
// query that fixes project_id_hash and event and then takes a range of recorded_at; the first one
// serves a range over all projects. Rows without a project hash are allowed, but an equality test
// on the hash never finds them, so they need IS NULL. The remaining nullable columns let an event
// leave out details that do not apply to it.
const std::string_view kCreateLoopEvents = R"sql(
CREATE TABLE IF NOT EXISTS loop_events (
  id TEXT PRIMARY KEY,
  event TEXT NOT NULL,
  recorded_at TEXT NOT NULL,
  project_id_hash TEXT,
  shell TEXT,
  duration_s INTEGER,
  week TEXT,
  kind TEXT
);
CREATE INDEX IF NOT EXISTS idx_loop_events_recorded ON loop_events(recorded_at);
CREATE INDEX IF NOT EXISTS idx_loop_events_hash_event ON loop_events(project_id_hash, event, recorded_at);
)sql";

}  // namespace qz::storage::schema
