// Session, changelog, session message, task-plan, scheduler and project-task
// migrations. Apart from two drops, every column step is a tolerated column
// addition: attempted at every start, its error ("duplicate column name" on a
// file that has the column, which includes every new file) dropped without a
// log line.
#include "storage/migrations/migration_steps_internal.hpp"

#include <array>
#include <string_view>

#include "core/log/log.hpp"
#include "storage/connection.hpp"
#include "storage/migrations/migration_framework.hpp"
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::migration {

namespace {

constexpr const char* kSessionMigrationLogTarget = "quillarbor_lib::storage::database";

// The index on agent_id has to follow the statement that adds the column. On a file without the
// column it would otherwise fail, and as errors are dropped the index would be missing until the
// next start. SQLite accepts a NOT NULL column here only with a non-NULL default, which existing
// rows then show. The array size must match the list: a larger size would add empty statements.
constexpr std::array<std::string_view, 14> kFirstSessionColumns = {
    "ALTER TABLE sessions ADD COLUMN cli_session_id TEXT",
    "ALTER TABLE sessions ADD COLUMN closed_at TEXT",
    "ALTER TABLE sessions ADD COLUMN was_open INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE sessions ADD COLUMN agent_id TEXT NOT NULL DEFAULT 'claude_code'",
    "CREATE INDEX IF NOT EXISTS idx_sessions_agent_id ON sessions(agent_id)",
    "ALTER TABLE sessions ADD COLUMN goal_summary TEXT",
    "ALTER TABLE sessions ADD COLUMN goal_pinned INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE sessions ADD COLUMN last_finished_at TEXT",
    "ALTER TABLE sessions ADD COLUMN last_seen_at TEXT",
    "ALTER TABLE sessions ADD COLUMN is_pinned INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE sessions ADD COLUMN auto_continue INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE sessions ADD COLUMN worktree_path TEXT",
    "ALTER TABLE sessions ADD COLUMN branch TEXT",
    "ALTER TABLE sessions ADD COLUMN isolation TEXT NOT NULL DEFAULT 'shared'",
};

// The defaults are what older entries read as: empty text, zero counts, an empty JSON array for
// file_stats and 1 for repeat_count. A new column that is NOT NULL needs such a default too, or
// SQLite refuses the addition and the refusal goes unnoticed.
constexpr std::array<std::string_view, 11> kChangelogEntryColumns = {
    "ALTER TABLE changelog_entries ADD COLUMN technical_details TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE changelog_entries ADD COLUMN tools_summary TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE changelog_entries ADD COLUMN lines_added INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE changelog_entries ADD COLUMN lines_removed INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE changelog_entries ADD COLUMN tests_added INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE changelog_entries ADD COLUMN commit_hash TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE changelog_entries ADD COLUMN branch TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE changelog_entries ADD COLUMN snapshot_tree TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE changelog_entries ADD COLUMN file_stats TEXT NOT NULL DEFAULT '[]'",
    "ALTER TABLE changelog_entries ADD COLUMN base_tree TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE changelog_entries ADD COLUMN repeat_count INTEGER NOT NULL DEFAULT 1",
};

// Messages stored before these columns existed show 0 delegations and NULL deliverables, so code
// that reads deliverables has to expect NULL.
constexpr std::array<std::string_view, 2> kSessionMessageColumns = {
    "ALTER TABLE session_messages ADD COLUMN multi_agent_delegations INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE session_messages ADD COLUMN deliverables TEXT",
};

// Both are nullable without a default, so sessions from before this step hold NULL in them.
constexpr std::array<std::string_view, 2> kSessionTeamColumns = {
    "ALTER TABLE sessions ADD COLUMN team_run_id TEXT",
    "ALTER TABLE sessions ADD COLUMN team_role TEXT",
};

constexpr std::string_view kTaskPlanStatusProbe =
    "SELECT COUNT(*) FROM pragma_table_info('task_plans') WHERE name='status'";

// Errors ignored; it runs in one transaction, so a failure leaves the old
// table as it was. A copy left by an interrupted attempt of an older release
// is completed: the copy into task_plans_v2 skips ids already there, and the
// v2 table is only created if missing.
constexpr std::string_view kTaskPlanStatusRebuild = R"sql(
CREATE TABLE IF NOT EXISTS task_plans_v2 (
  id TEXT PRIMARY KEY,
  project_path TEXT NOT NULL,
  plan_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT OR IGNORE INTO task_plans_v2 (id, project_path, plan_json, status, created_at, updated_at)
  SELECT id, project_path, plan_json, 'active', created_at, updated_at FROM task_plans;
DROP TABLE IF EXISTS planning_messages;
DROP TABLE IF EXISTS task_plans;
ALTER TABLE task_plans_v2 RENAME TO task_plans;
CREATE INDEX IF NOT EXISTS idx_task_plans_project ON task_plans(project_path);
CREATE INDEX IF NOT EXISTS idx_task_plans_status ON task_plans(status);
)sql";

// Repeating it is harmless: once the open tasks are moved, the WHERE clause matches nothing until
// new ones are created with 'open'.
constexpr std::string_view kMoveOpenProjectTasksToBacklog =
    "UPDATE project_tasks SET status = 'backlog' WHERE status = 'open'";

}  // namespace

// Returns success whatever happens to the statements. The Result return type is shared with steps
// that can fail, such as drop_preserved_session_worktrees.
Result<void> add_first_session_columns(Connection& connection) {
  run_each_ignored(connection, kFirstSessionColumns);
  return {};
}

// Unlike the column steps, an error here is returned to the caller. IF EXISTS makes the drop a
// no-op on files that never had the table or have already lost it.
Result<void> drop_preserved_session_worktrees(Connection& connection) {
  return run_fatal(connection, "DROP TABLE IF EXISTS preserved_session_worktrees",
                   "Failed to migrate preserved session worktrees: ");
}

// Combines two tolerated columns with the creation of an unrelated table. The statements are
// independent, so a failure of one does not keep the others from running.
Result<void> add_session_tree_columns(Connection& connection) {
  const std::array<std::string_view, 2> statements = {
      "ALTER TABLE sessions ADD COLUMN base_tree_sha TEXT",
      "ALTER TABLE sessions ADD COLUMN had_activity INTEGER NOT NULL DEFAULT 0",
  };
  run_each_ignored(connection, statements);
  // A failed creation is logged under the name given last, but the step still reports success.
  run_tolerated_creation(connection, schema::kCreateCodexCompactionFailed, "codex_compaction_failed");
  return {};
}

Result<void> add_changelog_entry_columns(Connection& connection) {
  run_each_ignored(connection, kChangelogEntryColumns);
  return {};
}

// The probe is what keeps this from running at every start: after a successful rebuild the status
// column exists and the function returns early. Plans copied by the rebuild all get the status
// 'active', since the old table had none to carry over.
Result<void> migrate_task_plan_status(Connection& connection) {
  // A probe error counts as a missing column.
  auto count = count_columns(connection, kTaskPlanStatusProbe);
  if (count.has_value() && *count >= 1) return {};
  // Written before the rebuild, whose errors are dropped, so this line tells of an attempt and not
  // of a success. If the rebuild fails, the column is still missing and the next start logs and
  // tries again.
  QZ_LOG_INFO(kSessionMigrationLogTarget, "[database] Running task_plans V2 migration (add status column)");
  run_ignored_rebuild(connection, kTaskPlanStatusRebuild);
  return {};
}

Result<void> add_session_message_columns(Connection& connection) {
  run_each_ignored(connection, kSessionMessageColumns);
  return {};
}

// Nullable without a default, so sessions from before the column hold NULL, which readers must
// tell apart from a chosen value.
Result<void> add_session_reasoning_effort_column(Connection& connection) {
  run_ignored(connection, "ALTER TABLE sessions ADD COLUMN reasoning_effort TEXT");
  return {};
}

Result<void> add_session_team_columns(Connection& connection) {
  run_each_ignored(connection, kSessionTeamColumns);
  return {};
}

// The creations and the column additions work together for files of any age: a missing table is
// created first, and a table that exists already is brought up to date by the additions that
// follow.
Result<void> migrate_scheduler_and_project_tasks(Connection& connection) {
  // Step 42 interleaves the creation of two tables with the columns of three;
  // every statement on its own, every error dropped (a failed creation is
  // logged). Tasks are still created with the default status 'open', which
  // move_open_project_tasks_to_backlog, right after, turns into 'backlog' at
  // every start.
  const std::array<std::string_view, 7> job_columns = {
      "ALTER TABLE scheduled_jobs ADD COLUMN task_ids TEXT",
      "ALTER TABLE scheduled_jobs ADD COLUMN job_type TEXT NOT NULL DEFAULT 'standard'",
      "ALTER TABLE scheduled_jobs ADD COLUMN parallel_tasks INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE scheduled_jobs ADD COLUMN reset_target TEXT NOT NULL DEFAULT 'job_agent'",
      "ALTER TABLE scheduled_jobs ADD COLUMN continue_until_done INTEGER NOT NULL DEFAULT 1",
      "ALTER TABLE scheduled_jobs ADD COLUMN chain_part INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE scheduled_jobs ADD COLUMN target_session_id TEXT",
  };
  // These belong to scheduled_job_runs and are applied only after that table's creation below.
  // Runs recorded earlier read as part 1 with an empty report and an empty ended_reason.
  const std::array<std::string_view, 4> run_columns = {
      "ALTER TABLE scheduled_job_runs ADD COLUMN report TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE scheduled_job_runs ADD COLUMN part_number INTEGER NOT NULL DEFAULT 1",
      "ALTER TABLE scheduled_job_runs ADD COLUMN ended_reason TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE scheduled_job_runs ADD COLUMN tasks_completed TEXT NOT NULL DEFAULT ''",
  };
  // completed_at and completion_percent are nullable, so "not recorded" stays distinct from 0. The
  // other columns have defaults, with '[]' as the empty list for images and attachments.
  const std::array<std::string_view, 11> task_columns = {
      "ALTER TABLE project_tasks ADD COLUMN images TEXT NOT NULL DEFAULT '[]'",
      "ALTER TABLE project_tasks ADD COLUMN completed_at INTEGER",
      "ALTER TABLE project_tasks ADD COLUMN completion_note TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE project_tasks ADD COLUMN completion_percent INTEGER",
      "ALTER TABLE project_tasks ADD COLUMN spec TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE project_tasks ADD COLUMN merged_into TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE project_tasks ADD COLUMN parent_task_id TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE project_tasks ADD COLUMN needs_action INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE project_tasks ADD COLUMN owner_membership_id TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE project_tasks ADD COLUMN completed_session_id TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE project_tasks ADD COLUMN attachments TEXT NOT NULL DEFAULT '[]'",
  };
  // Only alters scheduled_jobs, which this function does not create. If that table is absent,
  // every addition fails and is ignored.
  run_each_ignored(connection, job_columns);
  // Must precede run_columns: on a file without the table the additions would fail silently. The
  // two indexes come after it for the same reason.
  run_tolerated_creation(connection, schema::kCreateScheduledJobRuns, "scheduled_job_runs");
  run_tolerated_creation(connection, schema::kCreateScheduledJobRunsJobIndex, "idx_scheduled_job_runs_job");
  run_tolerated_creation(connection, schema::kCreateScheduledJobRunsStartedIndex, "idx_scheduled_job_runs_started");
  run_each_ignored(connection, run_columns);
  // Table, index and then columns, again so that nothing refers to a table that does not exist
  // yet.
  run_tolerated_creation(connection, schema::kCreateProjectTasks, "project_tasks");
  run_tolerated_creation(connection, schema::kCreateProjectTasksIndex, "idx_project_tasks_project");
  run_each_ignored(connection, task_columns);
  return {};
}

// An error is dropped, which leaves tasks at 'open' until the next call gets through.
Result<void> move_open_project_tasks_to_backlog(Connection& connection) {
  run_ignored(connection, kMoveOpenProjectTasksToBacklog);
  return {};
}

// The rebuild in migrate_task_plan_status drops this table as well, but only when it runs. This
// step covers files whose task_plans already had its status column. In contrast to
// drop_preserved_session_worktrees, a failure is ignored.
Result<void> drop_planning_messages(Connection& connection) {
  run_ignored(connection, "DROP TABLE IF EXISTS planning_messages");
  return {};
}

}  // namespace qz::storage::migration
