// Team runs: the run with its members, tasks, claims, events, usage ledger and
// verification cache, then the admission fence, write leases, turn ledger,
// shared verification jobs, runtime metrics and economics. Every table but
// the run itself and the shared verification jobs hangs off team_runs and
// goes with it.
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::schema {

// Deleting a run clears the six tables below it through the cascade, which SQLite carries out only
// while foreign_keys is on for the connection. Session and task ids are plain text without
// references, so deleting a task alone leaves its claims in place until they are removed or the
// run goes. The usage ledger has one row per run and session, so later usage must update that row.
// The verification cache is keyed by wave as well as fingerprint: the same fingerprint in waves 1
// and 2 gives two rows, and a verdict from one wave is not found under the other.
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

// Control data is one row per run, and a new row starts open to admission with its base 'unset',
// so an absent base can be told from one found invalid. A lease is keyed by run, session and
// assignment generation, but not by base generation. If a session's lease for assignment 2 was
// validated at base 4 and is checked again at base 5, the same row must be updated, since a second
// insert would conflict; assignment 3 gets a row of its own. The index finds the leases of one
// base generation by state.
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

// Token columns have no default on purpose of meaning: NULL says the figure was not reported, 0
// says it was reported as zero, and the unknown-usage total in kCreateTeamTurnTotals depends on
// that difference. Identity columns are NOT NULL for the same totals, whose tests would otherwise
// yield NULL. The run index ends in id so that turns with equal start times keep a fixed order.
// Verification jobs are keyed by fingerprint alone, so two runs with the same fingerprint compete
// for one row, and since owner_run_id is no foreign key, a stored verdict outlives its owner run.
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

// What one ledger row adds to its run's turn totals, each figure as an
// expression over the row `r` ("NEW." or "OLD." inside a trigger, "" in a
// query over the ledger). The text columns are NOT NULL, so each test is 0
// or 1.
#define QZ_TURN_ATTRIBUTED(r)                                                                                      \
  "(" r "run_id <> '' AND " r "session_id <> '' AND " r "provider_turn_id NOT IN ('', 'unknown') AND " r           \
  "member_role NOT IN ('', 'unknown') AND " r "task_id NOT IN ('', 'unknown') AND " r                            \
  "model NOT IN ('', 'unknown') AND " r "effort NOT IN ('', 'unknown') AND " r "mode NOT IN ('', 'unknown'))"
// Not the opposite of QZ_TURN_ATTRIBUTED. A turn with model 'unknown' counts as 0 attributed and 1
// unknown, but a turn with model '' and everything else filled counts as 0 in both, so the two
// totals need not add up to total_turns. The default provider turn id 'root' passes as known. The
// outer brackets keep the OR chain a single value when a plus or minus sign is put in front of it.
#define QZ_TURN_UNKNOWN_IDENTITY(r)                                                                                 \
  "(" r "provider_turn_id = 'unknown' OR " r "member_role = 'unknown' OR " r "task_id = 'unknown' OR " r          \
  "model = 'unknown' OR " r "effort = 'unknown' OR " r "mode = 'unknown')"
// Counts a turn that was dispatched and has ended without any usage figure. Active turns are left
// out because their usage may still arrive, and failed dispatches because they are not expected to
// have any. A completed turn with all four columns NULL gives 1; the same turn with input_tokens =
// 0 gives 0. The cached count is not looked at, so a turn that reports only cached_input_tokens
// still counts as unknown.
#define QZ_TURN_UNKNOWN_USAGE(r)                                                                                    \
  "(" r "status NOT IN ('active', 'dispatch_failed') AND " r "input_tokens IS NULL AND " r                        \
  "output_tokens IS NULL AND " r "reasoning_tokens IS NULL AND " r "provider_reported_tokens IS NULL)"
// Each part needs its COALESCE, because in SQL a NULL operand makes the whole sum NULL and the NOT
// NULL total would then reject the write. Input 100, output NULL and reasoning 20 give 120. Cached
// input is left out of the sum.
#define QZ_TURN_KNOWN_TOKENS(r) \
  "(COALESCE(" r "input_tokens, 0) + COALESCE(" r "output_tokens, 0) + COALESCE(" r "reasoning_tokens, 0))"
// Kept as its own total and never added to the known tokens. A missing figure adds 0, so this
// total cannot show whether a turn reported nothing or zero.
#define QZ_TURN_PROVIDER_TOKENS(r) "COALESCE(" r "provider_reported_tokens, 0)"
// These tokens are counted in known_tokens as well: a rework turn of 120 tokens raises both totals
// by 120. Rework is therefore a share of the known tokens, and adding the two would count it
// twice.
#define QZ_TURN_REWORK_TOKENS(r) "(CASE WHEN " r "rework = 1 THEN " QZ_TURN_KNOWN_TOKENS(r) " ELSE 0 END)"
// Six figures for the seven columns of QZ_TURN_TOTAL_COLUMNS: the caller supplies the leading 1
// for total_turns. SQL matches values to columns by position, so a changed order here would put
// figures into the wrong totals without an error.
#define QZ_TURN_FIGURES(r)                                                                                          \
  QZ_TURN_ATTRIBUTED(r) ", " QZ_TURN_UNKNOWN_IDENTITY(r) ", " QZ_TURN_UNKNOWN_USAGE(r) ", " QZ_TURN_KNOWN_TOKENS(r) \
  ", " QZ_TURN_PROVIDER_TOKENS(r) ", " QZ_TURN_REWORK_TOKENS(r)
// Shared by the upsert and the one-time fill, both of which write run_id in front of it. The fill
// spells out its SUM list separately, so a new total has to be added here, in QZ_TURN_FIGURES, in
// QZ_TURN_TOTALS_ADD, in that SUM list and in the table itself, in the same order.
#define QZ_TURN_TOTAL_COLUMNS                                                                           \
  "total_turns, attributed_turns, unknown_identity_turns, unknown_usage_turns, known_tokens, " \
  "provider_reported_tokens, rework_tokens"
// Adds or removes one ledger row's share, with sign given as "+" or "-". The update trigger
// subtracts the OLD row and then adds the NEW one: when a turn ends and its tokens go from NULL to
// 100, total_turns moves by -1 and +1 and stays the same, while known_tokens moves by -0 and +100.
// Subtracting under OLD.run_id also keeps both runs right if a turn is moved between them. The
// unprefixed names are the stored totals, and all right-hand sides read the values from before the
// update, so the order of the assignments does not matter.
#define QZ_TURN_TOTALS_ADD(sign, r)                                                                                 \
  "total_turns = total_turns " sign " 1, attributed_turns = attributed_turns " sign " " QZ_TURN_ATTRIBUTED(r)   \
  ", unknown_identity_turns = unknown_identity_turns " sign " " QZ_TURN_UNKNOWN_IDENTITY(r)                       \
  ", unknown_usage_turns = unknown_usage_turns " sign " " QZ_TURN_UNKNOWN_USAGE(r)                                \
  ", known_tokens = known_tokens " sign " " QZ_TURN_KNOWN_TOKENS(r)                                               \
  ", provider_reported_tokens = provider_reported_tokens " sign " " QZ_TURN_PROVIDER_TOKENS(r)                    \
  ", rework_tokens = rework_tokens " sign " " QZ_TURN_REWORK_TOKENS(r)
// The first turn of a run creates the totals row with a count of 1 and that turn's figures; each
// later one hits the conflict on run_id and is added to the stored values. Writers of the ledger
// therefore need not prepare a totals row. The conflict target relies on run_id being the primary
// key of team_turn_totals. The text ends in its own semicolon because it stands as a complete
// statement inside a trigger body.
#define QZ_TURN_TOTALS_UPSERT(r)                                                                                    \
  "INSERT INTO team_turn_totals (run_id, " QZ_TURN_TOTAL_COLUMNS ") VALUES (" r "run_id, 1, " QZ_TURN_FIGURES(r)  \
  ") ON CONFLICT(run_id) DO UPDATE SET " QZ_TURN_TOTALS_ADD("+", r) ";"

// The ledger's totals per run, kept by triggers in the ledger's own
// transactions, so that a run's runtime metrics are one row read instead of
// a pass over every turn the run ever had (each model turn is admitted with
// a fresh read). A file whose ledger predates the totals has them filled
// once from its rows.
const std::string_view kCreateTeamTurnTotals =
    "CREATE TABLE IF NOT EXISTS team_turn_totals (\n"
    "  run_id TEXT PRIMARY KEY REFERENCES team_runs(id) ON DELETE CASCADE,\n"
    "  total_turns INTEGER NOT NULL DEFAULT 0,\n"
    "  attributed_turns INTEGER NOT NULL DEFAULT 0,\n"
    "  unknown_identity_turns INTEGER NOT NULL DEFAULT 0,\n"
    "  unknown_usage_turns INTEGER NOT NULL DEFAULT 0,\n"
    "  known_tokens INTEGER NOT NULL DEFAULT 0,\n"
    "  provider_reported_tokens INTEGER NOT NULL DEFAULT 0,\n"
    "  rework_tokens INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "INSERT INTO team_turn_totals (run_id, " QZ_TURN_TOTAL_COLUMNS ") SELECT run_id, COUNT(*), SUM("
    QZ_TURN_ATTRIBUTED("") "), SUM(" QZ_TURN_UNKNOWN_IDENTITY("") "), SUM(" QZ_TURN_UNKNOWN_USAGE("")
    "), SUM(" QZ_TURN_KNOWN_TOKENS("") "), SUM(" QZ_TURN_PROVIDER_TOKENS("") "), SUM(" QZ_TURN_REWORK_TOKENS("")
    ") FROM team_turn_ledger WHERE run_id NOT IN (SELECT run_id FROM team_turn_totals) AND NOT EXISTS (SELECT 1 FROM "
    "sqlite_master WHERE type = 'trigger' AND name = 'trg_team_turn_totals_insert') GROUP BY run_id;\n"
    "CREATE TRIGGER IF NOT EXISTS trg_team_turn_totals_insert AFTER INSERT ON team_turn_ledger BEGIN\n"
    "  " QZ_TURN_TOTALS_UPSERT("NEW.") "\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS trg_team_turn_totals_update AFTER UPDATE ON team_turn_ledger BEGIN\n"
    "  UPDATE team_turn_totals SET " QZ_TURN_TOTALS_ADD("-", "OLD.") " WHERE run_id = OLD.run_id;\n"
    "  " QZ_TURN_TOTALS_UPSERT("NEW.") "\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS trg_team_turn_totals_delete AFTER DELETE ON team_turn_ledger BEGIN\n"
    "  UPDATE team_turn_totals SET " QZ_TURN_TOTALS_ADD("-", "OLD.") " WHERE run_id = OLD.run_id;\n"
    "END;\n";

#undef QZ_TURN_TOTALS_UPSERT
#undef QZ_TURN_TOTALS_ADD
#undef QZ_TURN_TOTAL_COLUMNS
#undef QZ_TURN_FIGURES
#undef QZ_TURN_REWORK_TOKENS
#undef QZ_TURN_PROVIDER_TOKENS
#undef QZ_TURN_KNOWN_TOKENS
#undef QZ_TURN_UNKNOWN_USAGE
#undef QZ_TURN_UNKNOWN_IDENTITY
#undef QZ_TURN_ATTRIBUTED

// The measurement flags start at 1 while the balances and percentages start as NULL, so a flag of
// 1 does not mean that a reading exists; check the figures for NULL too. Benchmarks carry no run
// id and stay when a run is deleted. They accept only 'serial' or 'parallel', so a run whose shape
// is still 'unknown' cannot be recorded, nor one with no known tokens. With multipliers limited to
// 1, 3 and 5, the UNIQUE rule allows at most three rows per cohort and workload. Requiring
// total_criteria above 0 keeps it usable as a divisor.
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
