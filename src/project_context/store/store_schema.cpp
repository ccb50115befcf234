/*
 * Holds the SQL text that creates the context store's tables, indexes and full-text tables, split
 * into a main script and a smaller one for claim paths. Nothing is executed here: the constants
 * are views of string literals, which live as long as the program, and whoever opens a store has
 * to run them. Both scripts create only what does not exist yet, so running them again leaves
 * existing rows alone. The scripts are independent of each other, and the complete set of tables
 * needs both.
 */
#include "project_context/store/store_schema.hpp"

namespace qz::project_context {

// IF NOT EXISTS looks at the name alone. A column added to a CREATE TABLE here reaches new
// databases but not an existing one, which needs its own ALTER TABLE step. Table names matter
// beyond this script too: check_store_integrity requires the schema's tables to exist, and
// open_default_store treats a failed check as damage and moves the live file aside. A change of
// the database's schema version must also agree with the 4 that fill_rebuilt_store expects; the
// schema_version columns below belong to single rows and are separate from it.
const std::string_view kStoreTablesSql = R"sql(
-- metadata
CREATE TABLE IF NOT EXISTS pc_meta (
  key TEXT PRIMARY KEY,
  value TEXT
);

-- projects and workspaces
CREATE TABLE IF NOT EXISTS pc_projects (
  project_key TEXT NOT NULL PRIMARY KEY,
  project_path TEXT NOT NULL,
  git_common_dir TEXT,
  git_top_level TEXT,
  is_git INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  schema_version INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS pc_workspaces (
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL,
  workspace_path TEXT NOT NULL,
  branch TEXT,
  head_commit TEXT,
  detached INTEGER NOT NULL DEFAULT 0,
  is_worktree INTEGER NOT NULL DEFAULT 0,
  dirty_generation INTEGER NOT NULL DEFAULT 0,
  index_generation INTEGER NOT NULL DEFAULT 0,
  last_seen_at TEXT,
  PRIMARY KEY (project_key, workspace_key)
);
CREATE INDEX IF NOT EXISTS idx_pc_workspaces_project ON pc_workspaces(project_key);

-- sources and providers
CREATE TABLE IF NOT EXISTS pc_sources (
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  source_id TEXT NOT NULL,
  provider_version TEXT NOT NULL DEFAULT '',
  capability TEXT NOT NULL DEFAULT 'generic',
  completion TEXT NOT NULL DEFAULT 'unavailable',
  healthy INTEGER NOT NULL DEFAULT 1,
  last_run_at TEXT,
  last_success_at TEXT,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  message TEXT,
  PRIMARY KEY (project_key, workspace_key, source_id)
);
CREATE INDEX IF NOT EXISTS idx_pc_sources_scope ON pc_sources(project_key, workspace_key);
CREATE TABLE IF NOT EXISTS pc_provider_snapshot_items (
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  source_id TEXT NOT NULL,
  item_kind TEXT NOT NULL,
  item_id TEXT NOT NULL,
  PRIMARY KEY (project_key, workspace_key, source_id, item_kind, item_id)
);
CREATE INDEX IF NOT EXISTS idx_pc_provider_snapshot_source ON pc_provider_snapshot_items(project_key, workspace_key, source_id);
CREATE INDEX IF NOT EXISTS idx_pc_provider_snapshot_item ON pc_provider_snapshot_items(item_kind, item_id);

-- files, artifacts and fingerprints
CREATE TABLE IF NOT EXISTS pc_files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL,
  content_hash TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  mtime_ms INTEGER NOT NULL DEFAULT 0,
  git_status TEXT NOT NULL DEFAULT '',
  is_untracked INTEGER NOT NULL DEFAULT 0,
  classification TEXT NOT NULL DEFAULT '',
  language TEXT,
  excluded INTEGER NOT NULL DEFAULT 0,
  exclusion_reason TEXT,
  indexed_at TEXT,
  UNIQUE (project_key, workspace_key, path)
);
CREATE INDEX IF NOT EXISTS idx_pc_files_scope ON pc_files(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_files_path ON pc_files(path);
CREATE INDEX IF NOT EXISTS idx_pc_files_hash ON pc_files(content_hash);

-- graph
CREATE TABLE IF NOT EXISTS pc_nodes (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  path TEXT,
  symbol TEXT,
  branch TEXT,
  head_commit TEXT,
  dirty_generation INTEGER,
  confidence REAL NOT NULL DEFAULT 0.0,
  source_fingerprint TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pc_nodes_scope ON pc_nodes(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_nodes_path ON pc_nodes(path);
CREATE INDEX IF NOT EXISTS idx_pc_nodes_symbol ON pc_nodes(symbol);
CREATE INDEX IF NOT EXISTS idx_pc_nodes_kind ON pc_nodes(project_key, kind);
CREATE TABLE IF NOT EXISTS pc_edges (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL,
  from_id TEXT NOT NULL,
  to_id TEXT NOT NULL,
  branch TEXT,
  head_commit TEXT,
  dirty_generation INTEGER,
  confidence REAL NOT NULL DEFAULT 0.0,
  provenance TEXT NOT NULL DEFAULT '',
  source_fingerprint TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pc_edges_scope ON pc_edges(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_edges_from ON pc_edges(from_id);
CREATE INDEX IF NOT EXISTS idx_pc_edges_to ON pc_edges(to_id);
CREATE INDEX IF NOT EXISTS idx_pc_edges_kind ON pc_edges(project_key, kind);

-- claims, evidence and conflicts
CREATE TABLE IF NOT EXISTS pc_claims (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  claim_type TEXT NOT NULL,
  claim_text TEXT NOT NULL,
  negative_knowledge INTEGER NOT NULL DEFAULT 0,
  branch TEXT,
  head_commit TEXT,
  dirty_generation INTEGER,
  paths TEXT NOT NULL DEFAULT '',
  symbols TEXT NOT NULL DEFAULT '',
  authority INTEGER NOT NULL DEFAULT 1,
  confidence REAL NOT NULL DEFAULT 0.0,
  status TEXT NOT NULL DEFAULT 'provisional',
  verified_at_commit TEXT,
  source_id TEXT NOT NULL DEFAULT '',
  source_fingerprint TEXT NOT NULL DEFAULT '',
  invalidated_by TEXT NOT NULL DEFAULT '',
  verification_recipe_ids TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pc_claims_scope ON pc_claims(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_claims_status ON pc_claims(project_key, status);
CREATE INDEX IF NOT EXISTS idx_pc_claims_type ON pc_claims(project_key, claim_type);
CREATE INDEX IF NOT EXISTS idx_pc_claims_negative ON pc_claims(project_key, negative_knowledge);
CREATE TABLE IF NOT EXISTS pc_evidence_refs (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  claim_id TEXT,
  source_type TEXT NOT NULL DEFAULT '',
  source_uri TEXT NOT NULL DEFAULT '',
  path TEXT,
  line_start INTEGER,
  line_end INTEGER,
  symbol TEXT,
  revision TEXT,
  content_hash TEXT,
  excerpt_hash TEXT,
  captured_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pc_evidence_refs_scope ON pc_evidence_refs(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_evidence_refs_claim ON pc_evidence_refs(claim_id);
CREATE INDEX IF NOT EXISTS idx_pc_evidence_refs_path ON pc_evidence_refs(path);
CREATE TABLE IF NOT EXISTS pc_conflicts (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  claim_id TEXT NOT NULL,
  other_claim_id TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  resolution TEXT NOT NULL DEFAULT 'unresolved',
  winner_claim_id TEXT,
  detected_at TEXT NOT NULL,
  resolved_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_pc_conflicts_scope ON pc_conflicts(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_conflicts_claim ON pc_conflicts(claim_id);
CREATE TABLE IF NOT EXISTS pc_invalidations (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  target_kind TEXT NOT NULL DEFAULT 'claim',
  target_id TEXT NOT NULL,
  invalidation_key TEXT NOT NULL DEFAULT '',
  path TEXT,
  reason TEXT NOT NULL DEFAULT '',
  occurred_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pc_invalidations_scope ON pc_invalidations(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_invalidations_target ON pc_invalidations(target_id);
CREATE INDEX IF NOT EXISTS idx_pc_invalidations_key ON pc_invalidations(invalidation_key);
CREATE INDEX IF NOT EXISTS idx_pc_invalidations_path ON pc_invalidations(path);

-- verification and runtime proofs
CREATE TABLE IF NOT EXISTS pc_verification_recipes (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  label TEXT NOT NULL DEFAULT '',
  commands TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT '',
  proves TEXT NOT NULL DEFAULT '',
  does_not_prove TEXT NOT NULL DEFAULT '',
  paths TEXT NOT NULL DEFAULT '',
  symbols TEXT NOT NULL DEFAULT '',
  source_fingerprint TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pc_verification_recipes_scope ON pc_verification_recipes(project_key, workspace_key);
CREATE TABLE IF NOT EXISTS pc_runtime_proofs (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  command_or_check TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL DEFAULT '',
  scope TEXT NOT NULL DEFAULT '',
  evidence_ref TEXT,
  session_id TEXT NOT NULL DEFAULT '',
  verified INTEGER NOT NULL DEFAULT 0,
  version_kind TEXT NOT NULL DEFAULT 'legacy',
  branch TEXT,
  detached INTEGER NOT NULL DEFAULT 0,
  head_commit TEXT,
  dirty_generation INTEGER,
  workspace_generation INTEGER,
  provenance_complete INTEGER NOT NULL DEFAULT 0,
  recorded_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pc_runtime_proofs_scope ON pc_runtime_proofs(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_runtime_proofs_session ON pc_runtime_proofs(session_id);

-- git history
CREATE TABLE IF NOT EXISTS pc_git_commits (
  project_key TEXT NOT NULL,
  commit_hash TEXT NOT NULL,
  author TEXT,
  committed_at TEXT,
  subject TEXT,
  parents TEXT NOT NULL DEFAULT '',
  is_merge INTEGER NOT NULL DEFAULT 0,
  ingested_at TEXT NOT NULL,
  PRIMARY KEY (project_key, commit_hash)
);
CREATE INDEX IF NOT EXISTS idx_pc_git_commits_time ON pc_git_commits(project_key, committed_at);
CREATE TABLE IF NOT EXISTS pc_git_path_changes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_key TEXT NOT NULL,
  commit_hash TEXT NOT NULL,
  path TEXT NOT NULL,
  old_path TEXT,
  change_type TEXT NOT NULL DEFAULT '',
  insertions INTEGER NOT NULL DEFAULT 0,
  deletions INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_pc_git_path_changes_commit ON pc_git_path_changes(project_key, commit_hash);
CREATE INDEX IF NOT EXISTS idx_pc_git_path_changes_path ON pc_git_path_changes(project_key, path);

-- agent observations
CREATE TABLE IF NOT EXISTS pc_observations (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  agent_id TEXT NOT NULL DEFAULT '',
  session_id TEXT NOT NULL DEFAULT '',
  task_outcome TEXT NOT NULL DEFAULT '',
  claim_id TEXT NOT NULL DEFAULT '',
  claim_text TEXT NOT NULL DEFAULT '',
  claim_type TEXT NOT NULL DEFAULT '',
  negative_knowledge INTEGER NOT NULL DEFAULT 0,
  branch TEXT,
  head_commit TEXT,
  status TEXT NOT NULL DEFAULT 'provisional',
  dedupe_hash TEXT NOT NULL DEFAULT '',
  journal_offset INTEGER,
  schema_version INTEGER NOT NULL DEFAULT 1,
  recorded_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pc_observations_scope ON pc_observations(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_observations_session ON pc_observations(session_id);
CREATE INDEX IF NOT EXISTS idx_pc_observations_dedupe ON pc_observations(project_key, dedupe_hash);

-- background jobs and status
CREATE TABLE IF NOT EXISTS pc_jobs (
  job_id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT '',
  stage TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL DEFAULT 'running',
  files_seen INTEGER NOT NULL DEFAULT 0,
  files_indexed INTEGER NOT NULL DEFAULT 0,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  cancel_reason TEXT,
  error_class TEXT,
  started_at TEXT NOT NULL,
  finished_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_pc_jobs_scope ON pc_jobs(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_jobs_started ON pc_jobs(project_key, started_at);

-- compilations, packet items, citations and usage
CREATE TABLE IF NOT EXISTS pc_compilations (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  session_id TEXT NOT NULL DEFAULT '',
  agent_id TEXT NOT NULL DEFAULT '',
  phase TEXT NOT NULL DEFAULT 'initial',
  status TEXT NOT NULL DEFAULT 'abstained',
  abstention_reason TEXT,
  error_class TEXT,
  task_type TEXT NOT NULL DEFAULT 'mixed',
  risk TEXT NOT NULL DEFAULT 'low',
  latency_ms INTEGER NOT NULL DEFAULT 0,
  candidate_count INTEGER NOT NULL DEFAULT 0,
  selected_count INTEGER NOT NULL DEFAULT 0,
  injected_chars INTEGER NOT NULL DEFAULT 0,
  estimated_tokens INTEGER NOT NULL DEFAULT 0,
  citation_count INTEGER NOT NULL DEFAULT 0,
  stale_excluded INTEGER NOT NULL DEFAULT 0,
  conflict_excluded INTEGER NOT NULL DEFAULT 0,
  source_mix TEXT NOT NULL DEFAULT '',
  index_generation INTEGER NOT NULL DEFAULT 0,
  live_state_generation INTEGER NOT NULL DEFAULT 0,
  packet_text TEXT,
  expires_at TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pc_compilations_scope ON pc_compilations(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_compilations_created ON pc_compilations(project_key, created_at);
CREATE INDEX IF NOT EXISTS idx_pc_compilations_expires ON pc_compilations(expires_at);
CREATE TABLE IF NOT EXISTS pc_packet_items (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  compilation_id TEXT NOT NULL,
  section TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL DEFAULT 0,
  claim_id TEXT,
  node_id TEXT,
  chars INTEGER NOT NULL DEFAULT 0,
  score REAL NOT NULL DEFAULT 0.0
);
CREATE INDEX IF NOT EXISTS idx_pc_packet_items_compilation ON pc_packet_items(compilation_id);
CREATE INDEX IF NOT EXISTS idx_pc_packet_items_scope ON pc_packet_items(project_key, workspace_key);
CREATE TABLE IF NOT EXISTS pc_citations (
  id TEXT NOT NULL PRIMARY KEY,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  compilation_id TEXT NOT NULL,
  evidence_id TEXT,
  path TEXT,
  revision TEXT,
  line INTEGER,
  symbol TEXT,
  used INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pc_citations_compilation ON pc_citations(compilation_id);
CREATE INDEX IF NOT EXISTS idx_pc_citations_scope ON pc_citations(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_citations_path ON pc_citations(path);
CREATE TABLE IF NOT EXISTS pc_usage (
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  day TEXT NOT NULL,
  packets_compiled INTEGER NOT NULL DEFAULT 0,
  abstentions INTEGER NOT NULL DEFAULT 0,
  unavailable INTEGER NOT NULL DEFAULT 0,
  citations_used INTEGER NOT NULL DEFAULT 0,
  injected_chars INTEGER NOT NULL DEFAULT 0,
  ai_tokens_used INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (project_key, workspace_key, day)
);
CREATE INDEX IF NOT EXISTS idx_pc_usage_day ON pc_usage(project_key, day);
CREATE TABLE IF NOT EXISTS pc_telemetry (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_key TEXT NOT NULL,
  workspace_key TEXT NOT NULL DEFAULT '',
  metric TEXT NOT NULL,
  bucket TEXT NOT NULL DEFAULT '',
  value REAL NOT NULL DEFAULT 0.0,
  count INTEGER NOT NULL DEFAULT 0,
  expires_at TEXT,
  recorded_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pc_telemetry_scope ON pc_telemetry(project_key, workspace_key);
CREATE INDEX IF NOT EXISTS idx_pc_telemetry_metric ON pc_telemetry(project_key, metric);
CREATE INDEX IF NOT EXISTS idx_pc_telemetry_expires ON pc_telemetry(expires_at);

-- full-text indexes
CREATE VIRTUAL TABLE IF NOT EXISTS pc_claims_fts USING fts5(claim_text, paths, symbols, tokenize = 'unicode61 remove_diacritics 2');
CREATE VIRTUAL TABLE IF NOT EXISTS pc_paths_fts USING fts5(path, tokenize = 'unicode61 remove_diacritics 2');
CREATE VIRTUAL TABLE IF NOT EXISTS pc_symbols_fts USING fts5(symbol, path, tokenize = 'unicode61 remove_diacritics 2');
CREATE VIRTUAL TABLE IF NOT EXISTS pc_docs_fts USING fts5(title, body, tokenize = 'unicode61 remove_diacritics 2');
CREATE VIRTUAL TABLE IF NOT EXISTS pc_notes_fts USING fts5(title, body, tokenize = 'unicode61 remove_diacritics 2');
CREATE VIRTUAL TABLE IF NOT EXISTS pc_verification_fts USING fts5(label, commands, proves, tokenize = 'unicode61 remove_diacritics 2');
)sql";

// One row for each pair of claim and path, so that claims can be found by an exact path through an
// index, which the single text column paths of pc_claims does not allow. A claim 7 with paths
// a.cpp and b.cpp has the rows (7, a.cpp) and (7, b.cpp); inserting (7, a.cpp) again violates the
// primary key, so a writer must expect repeated paths.
const std::string_view kClaimPathsSql = R"sql(
CREATE TABLE IF NOT EXISTS pc_claim_paths (
  claim_rowid INTEGER NOT NULL,
  path TEXT NOT NULL,
  PRIMARY KEY (claim_rowid, path)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_pc_claim_paths_path ON pc_claim_paths(path, claim_rowid);
)sql";

}  // namespace qz::project_context
