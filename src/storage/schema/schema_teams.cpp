// Team runs: the run with its members, tasks, claims, events, usage ledger and
// verification cache, then the admission fence, write leases, turn ledger,
// shared verification jobs, runtime metrics and economics. Every table but
// the run itself and the shared verification jobs hangs off team_runs and
// goes with it.
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::schema {

const std::string_view kCreateTeamCoreTables = R"sql(
CREATE TABLE IF NOT EXISTS team_runs (
  id TEXT PRIMARY KEY,
  lead_session_id TEXT NOT NULL,
  project_path TEXT NOT NULL,
  workspace_path TEXT NOT NULL,
  multiplier INTEGER NOT NULL,
  status TEXT NOT NULL,
  mode TEXT NOT NULL DEFAULT 'advisory',
  config_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  completed_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_team_runs_project ON team_runs(project_path);
CREATE INDEX IF NOT EXISTS idx_team_runs_lead ON team_runs(lead_session_id);
CREATE INDEX IF NOT EXISTS idx_team_runs_status ON team_runs(status);
CREATE TABLE IF NOT EXISTS team_members (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL,
  slot INTEGER NOT NULL,
  role TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  closed_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_team_members_run ON team_members(run_id, slot);
CREATE INDEX IF NOT EXISTS idx_team_members_session ON team_members(session_id);
CREATE TABLE IF NOT EXISTS team_tasks (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  title TEXT NOT NULL,
  goal TEXT NOT NULL DEFAULT '',
  files_json TEXT NOT NULL DEFAULT '[]',
  depends_on_json TEXT NOT NULL DEFAULT '[]',
  wave_index INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  assigned_session_id TEXT,
  result_summary TEXT,
  assignment_generation INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_team_tasks_run ON team_tasks(run_id, wave_index);
CREATE TABLE IF NOT EXISTS team_claims (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  task_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  path_glob TEXT NOT NULL,
  generation INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  released_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_team_claims_run ON team_claims(run_id, status);
CREATE INDEX IF NOT EXISTS idx_team_claims_task ON team_claims(task_id);
CREATE TABLE IF NOT EXISTS team_events (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  ts INTEGER NOT NULL,
  kind TEXT NOT NULL,
  actor_session_id TEXT,
  payload_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS idx_team_events_run ON team_events(run_id, ts);
CREATE TABLE IF NOT EXISTS team_usage_ledger (
  run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL,
  input_tokens INTEGER NOT NULL DEFAULT 0,
  output_tokens INTEGER NOT NULL DEFAULT 0,
  reasoning_tokens INTEGER NOT NULL DEFAULT 0,
  cached_input_tokens INTEGER NOT NULL DEFAULT 0,
  observed_turns INTEGER NOT NULL DEFAULT 0,
  model TEXT,
  effort TEXT,
  fast_mode INTEGER,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (run_id, session_id)
);
CREATE INDEX IF NOT EXISTS idx_team_usage_run ON team_usage_ledger(run_id, updated_at);
CREATE TABLE IF NOT EXISTS team_verification_cache (
  run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  wave INTEGER NOT NULL,
  fingerprint TEXT NOT NULL,
  status TEXT NOT NULL,
  verdict_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (run_id, wave, fingerprint)
);
CREATE INDEX IF NOT EXISTS idx_team_verification_run ON team_verification_cache(run_id, wave, updated_at);
)sql";

const std::string_view kCreateTeamRunControl = R"sql(
CREATE TABLE IF NOT EXISTS team_run_control (
  run_id TEXT PRIMARY KEY REFERENCES team_runs(id) ON DELETE CASCADE,
  admission_state TEXT NOT NULL DEFAULT 'open' CHECK (admission_state IN ('open', 'closing', 'closed')),
  cancellation_epoch INTEGER NOT NULL DEFAULT 0,
  active_turns_json TEXT NOT NULL DEFAULT '[]',
  base_generation INTEGER NOT NULL DEFAULT 0,
  base_head TEXT,
  base_dirty_paths_json TEXT NOT NULL DEFAULT '[]',
  base_state TEXT NOT NULL DEFAULT 'unset' CHECK (base_state IN ('unset', 'valid', 'invalid')),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  message_sequence INTEGER
);
CREATE TABLE IF NOT EXISTS team_write_leases (
  run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL,
  assignment_generation INTEGER NOT NULL,
  base_generation INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('validated', 'invalid')),
  reason TEXT,
  validated_at INTEGER,
  invalidated_at INTEGER,
  PRIMARY KEY (run_id, session_id, assignment_generation)
);
CREATE INDEX IF NOT EXISTS idx_team_write_leases_run ON team_write_leases(run_id, base_generation, state);
)sql";

const std::string_view kCreateTeamTurnLedger = R"sql(
CREATE TABLE IF NOT EXISTS team_turn_ledger (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL,
  provider_turn_id TEXT NOT NULL DEFAULT 'root',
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
  provider_reported_tokens INTEGER,
  duration_ms INTEGER,
  cancellation_epoch INTEGER NOT NULL DEFAULT 0,
  started_at INTEGER NOT NULL,
  completed_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_team_turn_run_started ON team_turn_ledger(run_id, started_at, id);
CREATE INDEX IF NOT EXISTS idx_team_turn_task ON team_turn_ledger(run_id, task_id, assignment_generation);
CREATE TABLE IF NOT EXISTS team_verification_jobs (
  fingerprint TEXT PRIMARY KEY,
  policy_version TEXT NOT NULL,
  head_sha TEXT NOT NULL,
  owner_run_id TEXT NOT NULL,
  owner_wave INTEGER NOT NULL,
  verifier_session_id TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('reserved', 'running', 'completed')),
  status TEXT,
  verdict_json TEXT,
  created_at INTEGER NOT NULL,
  dispatch_started_at INTEGER,
  completed_at INTEGER,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_team_verification_jobs_owner
  ON team_verification_jobs(owner_run_id, owner_wave, state);
CREATE TABLE IF NOT EXISTS team_runtime_metrics (
  run_id TEXT PRIMARY KEY REFERENCES team_runs(id) ON DELETE CASCADE,
  lock_wait_ms INTEGER NOT NULL DEFAULT 0,
  lock_acquisitions INTEGER NOT NULL DEFAULT 0,
  lock_timeouts INTEGER NOT NULL DEFAULT 0,
  verification_runs INTEGER NOT NULL DEFAULT 0,
  verification_cache_hits INTEGER NOT NULL DEFAULT 0,
  duplicate_verifications_prevented INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
)sql";

// One active turn per member and provider turn id, so a root turn and its
// native child turns can be active together; replaces the older
// one-active-turn-per-member index.
const std::string_view kSwapTeamTurnIndex = R"sql(
DROP INDEX IF EXISTS idx_team_turn_one_active_member;
CREATE UNIQUE INDEX IF NOT EXISTS idx_team_turn_one_active_provider
  ON team_turn_ledger(run_id, session_id, provider_turn_id) WHERE status = 'active';
)sql";

const std::string_view kCreateTeamEconomics = R"sql(
CREATE TABLE IF NOT EXISTS team_economic_state (
  run_id TEXT PRIMARY KEY REFERENCES team_runs(id) ON DELETE CASCADE,
  workload_fingerprint TEXT,
  workload_shape TEXT NOT NULL DEFAULT 'unknown' CHECK (workload_shape IN ('unknown', 'serial', 'parallel')),
  first_credit_balance REAL,
  latest_credit_balance REAL,
  credit_measurement_valid INTEGER NOT NULL DEFAULT 1 CHECK (credit_measurement_valid IN (0, 1)),
  first_quota_used_percent REAL,
  latest_quota_used_percent REAL,
  quota_measurement_valid INTEGER NOT NULL DEFAULT 1 CHECK (quota_measurement_valid IN (0, 1)),
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS team_economic_benchmarks (
  id TEXT PRIMARY KEY,
  cohort_id TEXT NOT NULL,
  workload_fingerprint TEXT NOT NULL,
  committed_diff_fingerprint TEXT NOT NULL,
  multiplier INTEGER NOT NULL CHECK (multiplier IN (1, 3, 5)),
  workload_shape TEXT NOT NULL CHECK (workload_shape IN ('serial', 'parallel')),
  accepted_criteria INTEGER NOT NULL CHECK (accepted_criteria >= 0),
  total_criteria INTEGER NOT NULL CHECK (total_criteria > 0),
  elapsed_ms INTEGER NOT NULL CHECK (elapsed_ms > 0),
  model_turns INTEGER NOT NULL CHECK (model_turns > 0),
  known_tokens INTEGER NOT NULL CHECK (known_tokens > 0),
  unknown_usage_turns INTEGER NOT NULL DEFAULT 0 CHECK (unknown_usage_turns >= 0),
  duplicate_full_suites INTEGER NOT NULL DEFAULT 0 CHECK (duplicate_full_suites >= 0),
  verification_runs INTEGER NOT NULL DEFAULT 0 CHECK (verification_runs >= 0),
  verification_cache_hits INTEGER NOT NULL DEFAULT 0 CHECK (verification_cache_hits >= 0),
  credits_spent REAL,
  created_at INTEGER NOT NULL,
  UNIQUE (cohort_id, workload_fingerprint, multiplier)
);
CREATE INDEX IF NOT EXISTS idx_team_economic_benchmark_workload
  ON team_economic_benchmarks(workload_fingerprint, workload_shape, created_at);
)sql";

}  // namespace qz::storage::schema
