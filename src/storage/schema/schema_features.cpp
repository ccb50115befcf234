// Per-project feature state: implementation guides, assistant observations,
// deva-duzid state, loop runs, preflight capabilities and duo runs.
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::schema {

// The project index is not unique, so a project can hold several guides. The text times default to
// SQLite's UTC "YYYY-MM-DD HH:MM:SS" form on insert only; an update has to set updated_at itself.
// IF NOT EXISTS makes a rerun harmless but also means that a column added here does not reach an
// existing table.
const std::string_view kCreateImplementationGuides = R"sql(
CREATE TABLE IF NOT EXISTS implementation_guides (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  data_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_impl_guides_project ON implementation_guides(project_path);
)sql";

// Both times are text without a default, so each insert must supply them, with last_referenced_at
// filled from the start.
const std::string_view kCreateObservations = R"sql(
CREATE TABLE IF NOT EXISTS rirud_uvi_observations (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  text TEXT NOT NULL,
  category TEXT NOT NULL,
  created_at TEXT NOT NULL,
  last_referenced_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_rirud_uvi_obs_project ON rirud_uvi_observations(project_path);
)sql";

// The project path is the key, so a project has at most one row, and saving again must update or
// replace it. Here updated_at is an integer, not text.
const std::string_view kCreateSelfDriveRuns = R"sql(
CREATE TABLE IF NOT EXISTS self_drive_runs (
  project_path TEXT PRIMARY KEY,
  data_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_self_drive_runs_updated ON self_drive_runs(updated_at);
)sql";

// The partial unique index allows one unfinished run per session: while s1 has a 'paused' run,
// inserting a 'queued' one fails, and so does moving a finished run back to 'running'. Runs in
// other statuses are unlimited. A new unfinished status must join the list, and an existing
// database keeps its old index until that is dropped.
const std::string_view kCreateLoopRuns = R"sql(
CREATE TABLE IF NOT EXISTS loop_runs (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  session_id TEXT NOT NULL,
  status TEXT NOT NULL,
  data_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_loop_runs_project_updated ON loop_runs(project_path, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_loop_runs_session_status ON loop_runs(session_id, status);
CREATE UNIQUE INDEX IF NOT EXISTS idx_loop_runs_one_active_per_session
  ON loop_runs(session_id) WHERE status IN ('queued', 'running', 'pausing', 'paused', 'waiting_quota');
)sql";

// The id is separate from the unique pair, so a second insert for the same project and capability
// fails even with a fresh id; an upsert has to name the pair as its conflict target.
const std::string_view kCreatePreflightCapabilities = R"sql(
CREATE TABLE IF NOT EXISTS preflight_capabilities (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  capability_id TEXT NOT NULL,
  catalog_ref TEXT,
  state TEXT NOT NULL,
  last_checked INTEGER NOT NULL,
  last_message TEXT,
  last_error TEXT,
  detection_source TEXT,
  user_acknowledged_optional_skip INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_preflight_capabilities_project ON preflight_capabilities(project_id);
-- A row is one project's one capability: the pair is the key, whatever
-- either text holds.
CREATE UNIQUE INDEX IF NOT EXISTS idx_preflight_capabilities_pair
  ON preflight_capabilities(project_id, capability_id);
)sql";

// Deleting a run removes its events and snapshots, but SQLite does this only on connections with
// foreign_keys switched on. The (run_id, ts) indexes serve both that cascade and reading one run
// in time order. Session ids carry no reference, so a run does not depend on its session rows.
const std::string_view kCreateDuoTables = R"sql(
CREATE TABLE IF NOT EXISTS duo_runs (
  id TEXT PRIMARY KEY,
  primary_session_id TEXT NOT NULL,
  duo_session_id TEXT NOT NULL,
  project_path TEXT NOT NULL,
  status TEXT NOT NULL,
  config_json TEXT NOT NULL,
  outcome TEXT,
  created_at INTEGER NOT NULL,
  completed_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_duo_runs_project ON duo_runs(project_path);
CREATE INDEX IF NOT EXISTS idx_duo_runs_created ON duo_runs(created_at);
CREATE TABLE IF NOT EXISTS duo_events (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES duo_runs(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL,
  kind TEXT NOT NULL,
  actor TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  diff_stats_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_duo_events_run ON duo_events(run_id, ts);
CREATE TABLE IF NOT EXISTS duo_analyst_snapshots (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES duo_runs(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL,
  narrative TEXT NOT NULL,
  metrics_json TEXT NOT NULL,
  series_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_duo_snapshots_run ON duo_analyst_snapshots(run_id, ts);
)sql";

}  // namespace qz::storage::schema
