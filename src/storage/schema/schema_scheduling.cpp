// Browser proof, scheduled jobs and their runs, usage windows and the
// per-project task list.
#include "storage/schema/schema_internal.hpp"

#include "storage/schema/schema_text_internal.hpp"

namespace qz::storage::schema {

// A finding has no column for a run, so the two tables can be matched only through shared values
// such as project, environment or commit. Runs may have no start time yet; those NULL rows sort
// first in the ascending index.
const std::string_view kCreateBrowserProof = R"sql(
CREATE TABLE IF NOT EXISTS browser_proof_runs (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  environment TEXT NOT NULL,
  run_type TEXT NOT NULL,
  status TEXT NOT NULL,
  started_at TEXT,
  finished_at TEXT,
  commit_hash TEXT,
  summary_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_bp_runs_project ON browser_proof_runs(project_path, started_at);
CREATE TABLE IF NOT EXISTS browser_proof_findings (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  journey_id TEXT NOT NULL,
  environment TEXT NOT NULL,
  severity TEXT NOT NULL,
  status TEXT NOT NULL,
  first_detected TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  commit_hash TEXT,
  session_id TEXT,
  summary_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_bp_findings_project ON browser_proof_findings(project_path, severity, status);
)sql";

// The due index fits a query for enabled = 1 with next_run_at up to now. A job whose next_run_at
// is NULL never passes such a comparison, so it is not due until a time is set. The table does not
// check that the timing columns filled in suit the kind. In usage_windows a new reading for the
// same agent and window type has to replace the old row.
const std::string_view kCreateScheduledJobs = R"sql(
CREATE TABLE IF NOT EXISTS scheduled_jobs (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  name TEXT NOT NULL,
  query TEXT NOT NULL,
  agent_id TEXT NOT NULL DEFAULT 'claude_code',
  model TEXT,
  effort TEXT,
  enabled INTEGER NOT NULL DEFAULT 1,
  kind TEXT NOT NULL DEFAULT 'daily',
  time_of_day TEXT,
  days_of_week TEXT,
  run_at INTEGER,
  interval_minutes INTEGER,
  next_run_at INTEGER,
  last_run_at INTEGER,
  last_status TEXT,
  task_ids TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  job_type TEXT NOT NULL DEFAULT 'standard',
  parallel_tasks INTEGER NOT NULL DEFAULT 0,
  reset_target TEXT NOT NULL DEFAULT 'job_agent',
  continue_until_done INTEGER NOT NULL DEFAULT 1,
  chain_part INTEGER NOT NULL DEFAULT 0,
  target_session_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_scheduled_jobs_project ON scheduled_jobs(project_path);
CREATE INDEX IF NOT EXISTS idx_scheduled_jobs_due ON scheduled_jobs(enabled, next_run_at);
CREATE TABLE IF NOT EXISTS usage_windows (
  agent_id TEXT NOT NULL,
  window_type TEXT NOT NULL,
  resets_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (agent_id, window_type)
);
)sql";

// Only the column list, without CREATE TABLE or the outer brackets. The key columns use '' and -1
// in place of NULL because SQLite treats NULLs in a key as different from each other, so an upsert
// would add a new row each time instead of updating.
constexpr std::string_view kAccountUsageWindowsColumns = R"sql(
  agent_id TEXT NOT NULL,
  scope_id TEXT NOT NULL DEFAULT '',
  window_type TEXT NOT NULL,
  window_duration_mins INTEGER NOT NULL DEFAULT -1,
  window_label TEXT,
  used_percent REAL,
  remaining_percent REAL,
  resets_at REAL,
  credits_balance TEXT,
  credits_unlimited INTEGER,
  plan_type TEXT,
  warning INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (agent_id, scope_id, window_type, window_duration_mins)
)sql";

// The closing semicolon and newline matter here, since this text is joined with other statements.
constexpr std::string_view kCreateAccountUsageWindowsIndex =
    "CREATE INDEX IF NOT EXISTS idx_account_usage_windows_agent ON account_usage_windows(agent_id);\n";

// The table comes before its index, which could not be created without it. The pieces are template
// arguments, so their text must be known at compile time.
const std::string_view kCreateAccountUsageWindows =
    kJoinedSql<kCreateTableIfMissing<"account_usage_windows", kAccountUsageWindowsColumns>,
               kCreateAccountUsageWindowsIndex>;

// There is no foreign key to scheduled_jobs, and the run stores its own job name and project path,
// so its history stays readable after the job is renamed or deleted.
const std::string_view kCreateScheduledJobRuns = R"sql(
CREATE TABLE IF NOT EXISTS scheduled_job_runs (
  id TEXT PRIMARY KEY,
  job_id TEXT NOT NULL,
  project_path TEXT NOT NULL,
  job_name TEXT NOT NULL,
  session_id TEXT,
  status TEXT NOT NULL,
  outcome TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  report TEXT NOT NULL DEFAULT '',
  part_number INTEGER NOT NULL DEFAULT 1,
  ended_reason TEXT NOT NULL DEFAULT '',
  tasks_completed TEXT NOT NULL DEFAULT ''
)
)sql";

// Finds the runs of one job without scanning the whole history.
const std::string_view kCreateScheduledJobRunsJobIndex =
    "CREATE INDEX IF NOT EXISTS idx_scheduled_job_runs_job ON scheduled_job_runs(job_id)";

// Serves time ranges across all jobs, which the index on job_id cannot narrow.
const std::string_view kCreateScheduledJobRunsStartedIndex =
    "CREATE INDEX IF NOT EXISTS idx_scheduled_job_runs_started ON scheduled_job_runs(started_at)";

// Absent links such as merged_into and parent_task_id are '' and not NULL, so test them with = ''.
// For completed_at and completion_percent NULL does mean not set, which keeps it apart from 0
// percent. New tasks share order_index 0 unless given one, so a stable order needs a second sort
// key.
const std::string_view kCreateProjectTasks = R"sql(
CREATE TABLE IF NOT EXISTS project_tasks (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  title TEXT NOT NULL,
  details TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'open',
  order_index INTEGER NOT NULL DEFAULT 0,
  images TEXT NOT NULL DEFAULT '[]',
  completed_at INTEGER,
  completion_note TEXT NOT NULL DEFAULT '',
  completion_percent INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  spec TEXT NOT NULL DEFAULT '',
  merged_into TEXT NOT NULL DEFAULT '',
  parent_task_id TEXT NOT NULL DEFAULT '',
  needs_action INTEGER NOT NULL DEFAULT 0,
  owner_membership_id TEXT NOT NULL DEFAULT '',
  completed_session_id TEXT NOT NULL DEFAULT '',
  attachments TEXT NOT NULL DEFAULT '[]'
)
)sql";

// Narrows by project only; status and order are then worked out over that project's rows.
const std::string_view kCreateProjectTasksIndex =
    "CREATE INDEX IF NOT EXISTS idx_project_tasks_project ON project_tasks(project_path)";

}  // namespace qz::storage::schema
