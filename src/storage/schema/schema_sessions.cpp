// Sessions and their conversation records: the first tables of the file.
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::schema {

// The ON DELETE CASCADE clauses act only on connections where SQLite's foreign_keys setting is on;
// without it, deleting a session leaves its settings, terminals and changelog behind. A settings
// row inserted with only a session id approves reads but neither writes nor shell commands, so
// keep those defaults at 0. List columns default to '[]' so that a reader can parse them as JSON
// without a special case for empty text.
const std::string_view kCreateSessionTables = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  project_path TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'closed',
  created_at TEXT NOT NULL,
  model TEXT,
  reasoning_effort TEXT,
  icon_index INTEGER NOT NULL DEFAULT 0,
  cli_session_id TEXT,
  closed_at TEXT,
  was_open INTEGER NOT NULL DEFAULT 0,
  agent_id TEXT NOT NULL DEFAULT 'claude_code',
  goal_summary TEXT,
  goal_pinned INTEGER NOT NULL DEFAULT 0,
  last_finished_at TEXT,
  last_seen_at TEXT,
  is_pinned INTEGER NOT NULL DEFAULT 0,
  auto_continue INTEGER NOT NULL DEFAULT 0,
  worktree_path TEXT,
  branch TEXT,
  isolation TEXT NOT NULL DEFAULT 'shared',
  base_tree_sha TEXT,
  had_activity INTEGER NOT NULL DEFAULT 0,
  team_run_id TEXT,
  team_role TEXT
);
CREATE TABLE IF NOT EXISTS session_settings (
  session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
  auto_approve_read INTEGER NOT NULL DEFAULT 1,
  auto_approve_write INTEGER NOT NULL DEFAULT 0,
  auto_approve_bash INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS terminal_instances (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  shell TEXT,
  cwd TEXT
);
CREATE TABLE IF NOT EXISTS changelog_entries (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  timestamp TEXT NOT NULL,
  headline TEXT NOT NULL,
  description TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT 'feature',
  files_changed TEXT NOT NULL DEFAULT '[]',
  turn_index INTEGER NOT NULL DEFAULT 0,
  technical_details TEXT NOT NULL DEFAULT '',
  tools_summary TEXT NOT NULL DEFAULT '',
  lines_added INTEGER NOT NULL DEFAULT 0,
  lines_removed INTEGER NOT NULL DEFAULT 0,
  tests_added INTEGER NOT NULL DEFAULT 0,
  commit_hash TEXT NOT NULL DEFAULT '',
  branch TEXT NOT NULL DEFAULT '',
  snapshot_tree TEXT NOT NULL DEFAULT '',
  file_stats TEXT NOT NULL DEFAULT '[]',
  base_tree TEXT NOT NULL DEFAULT '',
  repeat_count INTEGER NOT NULL DEFAULT 1
);
)sql";

// Needs the agent_id column, so on an older file that column has to be added first.
const std::string_view kCreateSessionsAgentIdIndex =
    "CREATE INDEX IF NOT EXISTS idx_sessions_agent_id ON sessions(agent_id)";

// A row's presence is the mark, at most one per session, so marking again must replace or ignore
// the old row. With no foreign key, the mark outlives its session unless it is deleted explicitly.
const std::string_view kCreateCodexCompactionFailed = R"sql(
CREATE TABLE IF NOT EXISTS codex_compaction_failed (
  session_id TEXT PRIMARY KEY,
  marked_at TEXT NOT NULL
)
)sql";

// The default of -1 lies below the first turn index, 0, so a test for turns greater than
// last_turn_index takes in turn 0 on a fresh digest. A default of 0 would skip it.
const std::string_view kCreateSessionDigests = R"sql(
CREATE TABLE IF NOT EXISTS session_digests (
  session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
  digest TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_turn_index INTEGER NOT NULL DEFAULT -1
);
)sql";

// UNIQUE on entry_id allows one capture per changelog entry, and the capture goes when either its
// entry or its session is deleted. Adding a state here changes the CHECK for new files only;
// existing tables keep the old list and refuse the new value until they are migrated. The index
// finds a session's captures in one state, oldest first.
const std::string_view kCreateChangelogCaptures = R"sql(
CREATE TABLE IF NOT EXISTS changelog_captures (
  id TEXT PRIMARY KEY,
  nonce TEXT NOT NULL,
  entry_id TEXT NOT NULL UNIQUE REFERENCES changelog_entries(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  implementation_evidence TEXT NOT NULL,
  user_prompt TEXT NOT NULL,
  assistant_summary TEXT NOT NULL,
  tools_used TEXT NOT NULL DEFAULT '[]',
  session_mode TEXT NOT NULL,
  has_verified_changes INTEGER NOT NULL DEFAULT 0,
  attributable_commit_subject TEXT,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'summarizing', 'complete')),
  version INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_changelog_captures_session_state
  ON changelog_captures(session_id, state, created_at);
)sql";

// A cost of 0.0 is ambiguous by itself: with cost_usd_known = 0 the price is unknown, with 1 the
// call really cost nothing. Sums should therefore look at both columns. Success and outcome are
// also stored separately, so a failed call must set both; with success = 0 alone the outcome falls
// back to 'ok' and the row enters idx_api_logs_unmarked_failure. The session id is not a foreign
// key, so usage stays on record after a session is deleted.
const std::string_view kCreateApiLogs = R"sql(
CREATE TABLE IF NOT EXISTS api_logs (
  id TEXT PRIMARY KEY,
  timestamp TEXT NOT NULL,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  session_id TEXT NOT NULL,
  correlation_kind TEXT NOT NULL DEFAULT 'unknown'
    CHECK (correlation_kind IN ('session','assistant','run','project','none','unknown')),
  correlation_id TEXT NOT NULL DEFAULT '',
  feature TEXT NOT NULL DEFAULT 'unknown',
  input_tokens INTEGER NOT NULL DEFAULT 0,
  output_tokens INTEGER NOT NULL DEFAULT 0,
  cached_input_tokens INTEGER NOT NULL DEFAULT 0,
  reasoning_tokens INTEGER NOT NULL DEFAULT 0,
  cost_usd REAL NOT NULL DEFAULT 0.0,
  cost_usd_known INTEGER NOT NULL DEFAULT 0 CHECK (cost_usd_known IN (0,1)),
  pricing_source TEXT,
  outcome TEXT NOT NULL DEFAULT 'ok' CHECK (outcome IN ('ok','error','timeout','cancelled','dropped','partial')),
  billing TEXT NOT NULL DEFAULT 'api_key' CHECK (billing IN ('api_key','subscription')),
  latency_ms INTEGER,
  http_status INTEGER,
  request_id TEXT,
  success INTEGER NOT NULL DEFAULT 1,
  error_message TEXT
)
)sql";

// Reads one feature's calls newest first without sorting; the order is that of the timestamp text.
const std::string_view kCreateApiLogsFeatureTimeIndex =
    "CREATE INDEX IF NOT EXISTS idx_api_logs_feature_time ON api_logs(feature, timestamp DESC)";

// Holds only rows still without a known cost, grouped by model. Setting cost_usd_known to 1 drops
// a row from it, and a query must include cost_usd_known = 0 to use it.
const std::string_view kCreateApiLogsUnpricedIndex =
    "CREATE INDEX IF NOT EXISTS idx_api_logs_unpriced ON api_logs(model) WHERE cost_usd_known = 0";

// The first form of task plans: one plan per project and no status. Every
// file passes through the status migration right after this.
const std::string_view kCreateTaskPlansFirstForm = R"sql(
CREATE TABLE IF NOT EXISTS task_plans (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL UNIQUE,
  plan_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
)
)sql";

// Messages are not unique by sort_order, and it defaults to 0, so readers need a second key to
// order ties.
const std::string_view kCreateSessionMessages = R"sql(
CREATE TABLE IF NOT EXISTS session_messages (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  timestamp TEXT NOT NULL,
  thinking_content TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  multi_agent_delegations INTEGER NOT NULL DEFAULT 0,
  deliverables TEXT
)
)sql";

// Also serves the cascade from sessions: without it, each session delete would scan all messages
// to find its own.
const std::string_view kCreateSessionMessagesIndex =
    "CREATE INDEX IF NOT EXISTS idx_session_messages_session ON session_messages(session_id)";

}  // namespace qz::storage::schema
