// Log monitors and the spans of the loopback telemetry receiver. No foreign
// keys: the monitor operations delete dependent rows themselves.
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::schema {

// Sets up storage for monitor settings, log sources, read positions, findings and run results,
// tied together by plain text keys. project_path links settings, sources, findings and runs;
// source_id links read positions, findings and health rows to a source, and run_id links health
// rows to a run. A finding is unique per project and fingerprint, whatever its environment, so a
// repeat in 'prod' and then 'dev' must update the existing row instead of inserting another. In
// monitor_watermarks item_key defaults to '' rather than NULL, because SQLite treats NULLs in a
// key as distinct and would admit duplicates. Status and severity have no CHECK, so writers must
// keep their values consistent.
const std::string_view kCreateMonitorTables = R"sql(
CREATE TABLE IF NOT EXISTS monitor_configs (
  project_path TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL DEFAULT 1,
  git_repo_url TEXT NOT NULL DEFAULT '',
  report_branch TEXT NOT NULL DEFAULT '',
  triage_provider TEXT NOT NULL DEFAULT '',
  triage_model TEXT NOT NULL DEFAULT '',
  investigate_agent_id TEXT NOT NULL DEFAULT 'claude_code',
  investigate_model TEXT NOT NULL DEFAULT '',
  investigate_effort TEXT NOT NULL DEFAULT '',
  schedule_time TEXT NOT NULL DEFAULT '03:00',
  auto_investigate INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS monitor_sources (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  environment TEXT NOT NULL DEFAULT 'prod',
  source_type TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  config_json TEXT NOT NULL DEFAULT '{}',
  secret_ref TEXT NOT NULL DEFAULT '',
  env_url TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  error_patterns TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_monitor_sources_project ON monitor_sources(project_path);
CREATE TABLE IF NOT EXISTS monitor_watermarks (
  source_id TEXT NOT NULL,
  item_key TEXT NOT NULL DEFAULT '',
  byte_offset INTEGER NOT NULL DEFAULT 0,
  last_ts TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (source_id, item_key)
);
CREATE TABLE IF NOT EXISTS monitor_findings (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  source_id TEXT NOT NULL,
  environment TEXT NOT NULL DEFAULT 'prod',
  fingerprint TEXT NOT NULL,
  severity TEXT NOT NULL DEFAULT 'error',
  title TEXT NOT NULL,
  sample TEXT NOT NULL DEFAULT '',
  occurrences INTEGER NOT NULL DEFAULT 1,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'new',
  diagnosis TEXT NOT NULL DEFAULT '',
  session_id TEXT NOT NULL DEFAULT '',
  fix_branch TEXT NOT NULL DEFAULT '',
  regressed_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_monitor_findings_fp ON monitor_findings(project_path, fingerprint);
CREATE INDEX IF NOT EXISTS idx_monitor_findings_status ON monitor_findings(project_path, status);
CREATE INDEX IF NOT EXISTS idx_monitor_findings_last_seen ON monitor_findings(last_seen);
CREATE TABLE IF NOT EXISTS monitor_runs (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  "trigger" TEXT NOT NULL DEFAULT 'scheduled',
  status TEXT NOT NULL DEFAULT 'running',
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  sources_total INTEGER NOT NULL DEFAULT 0,
  sources_failed INTEGER NOT NULL DEFAULT 0,
  events_scanned INTEGER NOT NULL DEFAULT 0,
  findings_new INTEGER NOT NULL DEFAULT 0,
  findings_updated INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '',
  report TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_monitor_runs_project ON monitor_runs(project_path, started_at);
CREATE TABLE IF NOT EXISTS monitor_source_health (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL,
  source_id TEXT NOT NULL,
  checked_at INTEGER NOT NULL,
  ok INTEGER NOT NULL DEFAULT 1,
  message TEXT NOT NULL DEFAULT '',
  events INTEGER NOT NULL DEFAULT 0,
  latency_ms INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_monitor_source_health_source ON monitor_source_health(source_id, checked_at);
)sql";

// A span is identified by its trace and span id together, so the same span_id may occur in two
// traces, while a plain insert of a span already stored fails. parent_span_id defaults to ''
// instead of NULL, so spans without a recorded parent can be found with an ordinary equality test
// through the trace index. The table does not derive duration_ms from the start and finish times,
// nor check their order; the writer must keep the three consistent. The project index reads one
// project's spans in start order, which suits time ranges.
const std::string_view kCreateMonitorTelemetrySpans = R"sql(
CREATE TABLE IF NOT EXISTS monitor_telemetry_spans (
  trace_id TEXT NOT NULL,
  span_id TEXT NOT NULL,
  parent_span_id TEXT NOT NULL DEFAULT '',
  project_path TEXT NOT NULL,
  service_name TEXT NOT NULL,
  operation_name TEXT NOT NULL,
  span_kind TEXT NOT NULL DEFAULT 'internal',
  environment TEXT NOT NULL DEFAULT 'dev',
  started_at INTEGER NOT NULL,
  finished_at INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  status_code TEXT NOT NULL DEFAULT 'unset',
  http_status INTEGER NOT NULL DEFAULT 0,
  attributes_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  PRIMARY KEY (trace_id, span_id)
);
CREATE INDEX IF NOT EXISTS idx_monitor_telemetry_project_time ON monitor_telemetry_spans(project_path, started_at);
CREATE INDEX IF NOT EXISTS idx_monitor_telemetry_trace ON monitor_telemetry_spans(trace_id, parent_span_id);
)sql";

}  // namespace qz::storage::schema
