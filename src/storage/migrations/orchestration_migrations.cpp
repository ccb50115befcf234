// Orchestration schema migrations: the managed-session table rebuild, the
// guarded columns of review executions, terminal attestations, step
// attempts, approvals and runs, and the recovery of runs whose live steps
// were never admitted against their budget.
#include "storage/migrations/migration_steps_internal.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "core/time/clock.hpp"
#include "storage/connection.hpp"
#include "storage/migrations/migration_framework.hpp"
#include "storage/migrations/orchestration_repair_internal.hpp"
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::migration {

namespace orchestration_migrations_detail {

// Decides two things: whether a rebuild is due, and whether the copy can read the column from the
// old table.
constexpr std::string_view kManagedSessionsHasSettledAt =
    "SELECT EXISTS (SELECT 1 FROM pragma_table_info('orchestration_managed_sessions') WHERE name = 'settled_at')";
// Origin 'u' marks an index that SQLite made for a UNIQUE constraint. Primary keys have origin
// 'pk' and indexes from CREATE INDEX have 'c', so neither of them triggers the rebuild.
constexpr std::string_view kManagedSessionsHasUniqueConstraint =
    "SELECT EXISTS (SELECT 1 FROM pragma_index_list('orchestration_managed_sessions') WHERE origin = 'u')";
// One row is enough, whichever table the key refers to, because the rebuild is due as long as the
// table has any foreign key.
constexpr std::string_view kManagedSessionsHasForeignKey =
    "SELECT EXISTS (SELECT 1 FROM pragma_foreign_key_list('orchestration_managed_sessions'))";

// The new table is filled under a temporary name while the old one still holds the rows. A
// leftover table of that name is dropped first, since CREATE TABLE would fail on it.
std::string create_next_managed_sessions_batch() {
  return fmt::format(R"sql(
DROP TABLE IF EXISTS orchestration_managed_sessions_next;
CREATE TABLE orchestration_managed_sessions_next ({columns});
)sql",
                     fmt::arg("columns", schema::kManagedSessionsColumns));
}

// The two indexes follow (schema::kCreateManagedSessionIndexes).
constexpr std::string_view kReplaceManagedSessions = R"sql(
DROP TABLE orchestration_managed_sessions;
ALTER TABLE orchestration_managed_sessions_next RENAME TO orchestration_managed_sessions;
)sql";

// Finding the column is also taken as proof that the old rows were backfilled, which holds because
// the batch below does both in one transaction.
constexpr std::string_view kReviewDispatchProbe =
    "SELECT COUNT(*) FROM pragma_table_info('orchestration_review_executions') WHERE name = 'dispatched_at'";

// Review executions that existed before the column count as dispatched when
// they were created.
constexpr std::string_view kAddReviewDispatch = R"sql(
BEGIN IMMEDIATE;
ALTER TABLE orchestration_review_executions ADD COLUMN dispatched_at INTEGER;
UPDATE orchestration_review_executions SET dispatched_at = created_at WHERE dispatched_at IS NULL;
COMMIT;
)sql";

// The name is bound as ?1, so one probe serves the whole column list below.
constexpr std::string_view kTerminalColumnProbe =
    "SELECT COUNT(*) FROM pragma_table_info('orchestration_agent_terminal_attestations') WHERE name = ?1";

// Existing attestations read as succeeded, without error, with cost unknown
// (a new table declares cost_usd_known with default 1).
constexpr std::array<ColumnAddition, 3> kTerminalColumns = {{
    {"outcome",
     "ALTER TABLE orchestration_agent_terminal_attestations ADD COLUMN outcome TEXT NOT NULL DEFAULT 'succeeded' "
     "CHECK (outcome IN ('succeeded', 'failed', 'cancelled'))"},
    {"error_message", "ALTER TABLE orchestration_agent_terminal_attestations ADD COLUMN error_message TEXT"},
    {"cost_usd_known",
     "ALTER TABLE orchestration_agent_terminal_attestations ADD COLUMN cost_usd_known INTEGER NOT NULL DEFAULT 0 "
     "CHECK (cost_usd_known IN (0, 1))"},
}};

constexpr std::string_view kStepUsageColumnProbe =
    "SELECT COUNT(*) FROM pragma_table_info('orchestration_step_attempts') WHERE name = ?1";

// SQLite adds a NOT NULL column to a table only with a default that is not NULL, hence the zeros:
// an old attempt reads as having reserved nothing, at unknown cost. budget_admitted_at has no
// default, so an old attempt reads NULL, which the recovery statement below takes as not admitted.
// A default here would hide such attempts from the recovery.
constexpr std::array<ColumnAddition, 5> kStepUsageColumns = {{
    {"cost_usd_known",
     "ALTER TABLE orchestration_step_attempts ADD COLUMN cost_usd_known INTEGER NOT NULL DEFAULT 0 "
     "CHECK (cost_usd_known IN (0, 1))"},
    {"reserved_cost_usd",
     "ALTER TABLE orchestration_step_attempts ADD COLUMN reserved_cost_usd REAL NOT NULL DEFAULT 0.0 "
     "CHECK (reserved_cost_usd >= 0)"},
    {"reserved_input_tokens",
     "ALTER TABLE orchestration_step_attempts ADD COLUMN reserved_input_tokens INTEGER NOT NULL DEFAULT 0 "
     "CHECK (reserved_input_tokens >= 0)"},
    {"reserved_output_tokens",
     "ALTER TABLE orchestration_step_attempts ADD COLUMN reserved_output_tokens INTEGER NOT NULL DEFAULT 0 "
     "CHECK (reserved_output_tokens >= 0)"},
    {"budget_admitted_at", "ALTER TABLE orchestration_step_attempts ADD COLUMN budget_admitted_at INTEGER"},
}};

// A running run of plan schema 2 with a live step that was never admitted
// against its budget cannot be resumed as it is: it goes through recovery.
constexpr std::string_view kRecoverUnadmittedRuns = R"sql(
UPDATE orchestration_runs SET status = 'recovering', updated_at = ?1
WHERE status = 'running'
  AND json_extract(plan_json, '$.schemaVersion') = 2
  AND EXISTS (
    SELECT 1 FROM orchestration_step_attempts s
    WHERE s.run_id = orchestration_runs.id
      AND s.status IN ('running', 'verifying', 'waiting_approval', 'merging')
      AND s.budget_admitted_at IS NULL)
)sql";

// Takes the column as ?1, as add_missing_columns binds it.
constexpr std::string_view kApprovalColumnProbe =
    "SELECT COUNT(*) FROM pragma_table_info('orchestration_approvals') WHERE name = ?1";

// All seven columns are nullable and without default, so an approval from before them keeps NULL
// in each, which says that no value was recorded. The checks refuse 0 and negative numbers: an
// attempt of 1 or NULL passes, an attempt of 0 does not.
constexpr std::array<ColumnAddition, 7> kApprovalBindingColumns = {{
    {"attempt", "ALTER TABLE orchestration_approvals ADD COLUMN attempt INTEGER CHECK (attempt IS NULL OR attempt > 0)"},
    {"snapshot_sha", "ALTER TABLE orchestration_approvals ADD COLUMN snapshot_sha TEXT"},
    {"binding_key", "ALTER TABLE orchestration_approvals ADD COLUMN binding_key TEXT"},
    {"request_hash", "ALTER TABLE orchestration_approvals ADD COLUMN request_hash TEXT"},
    {"command", "ALTER TABLE orchestration_approvals ADD COLUMN command TEXT"},
    {"cwd", "ALTER TABLE orchestration_approvals ADD COLUMN cwd TEXT"},
    {"timeout_ms",
     "ALTER TABLE orchestration_approvals ADD COLUMN timeout_ms INTEGER CHECK (timeout_ms IS NULL OR timeout_ms > 0)"},
}};

// The name is written into the statement because a single column is probed, so count_columns is
// called without a column to bind.
constexpr std::string_view kProjectKeyProbe =
    "SELECT COUNT(*) FROM pragma_table_info('orchestration_runs') WHERE name = 'project_key'";

}  // namespace orchestration_migrations_detail

// Must run inside a transaction that the caller opened. It drops the old table after the copy, and
// a failure after that point can be undone only by the caller's rollback. The order is fixed:
// create the new table, copy, drop the old one, rename, then index.
Result<void> rebuild_managed_sessions_table(Connection& connection, bool has_settled_at) {
  using namespace orchestration_migrations_detail;
  QZ_TRY_VOID(run_fatal(connection, create_next_managed_sessions_batch(),
                        "Create managed session lifecycle table failed: "));
  // The last selected value depends on the old table, as SQLite rejects a statement that names a
  // missing column. With has_settled_at the copy reads settled_at and keeps its values; without it
  // the literal NULL is selected. Columns are listed by name on both sides, so their order in the
  // old file does not matter.
  QZ_TRY_VOID(run_fatal(connection,
                        fmt::format("INSERT INTO orchestration_managed_sessions_next "
                                    "(session_id, run_id, step_id, attempt, purpose, created_at, settled_at) "
                                    "SELECT session_id, run_id, step_id, attempt, purpose, created_at, {} "
                                    "FROM orchestration_managed_sessions",
                                    has_settled_at ? "settled_at" : "NULL"),
                        "Copy managed session lifecycle rows failed: "));
  constexpr std::string_view kFinalizeLead = "Finalize managed session lifecycle migration failed: ";
  // Dropping the old table removes its indexes with it, which frees their names for the statements
  // that follow the rename.
  QZ_TRY_VOID(run_fatal(connection, kReplaceManagedSessions, kFinalizeLead));
  return run_fatal(connection, schema::kCreateManagedSessionIndexes, kFinalizeLead);
}

// The table must already exist. On a missing table the three probes all answer false, which looks
// like a table without settled_at, and the copy would then fail and end the run.
Result<void> migrate_managed_session_lifecycle(Connection& connection) {
  using namespace orchestration_migrations_detail;
  // The three probes run before the transaction opens, so a current file is left without taking
  // the write lock.
  QZ_TRY(bool has_settled_at, with_context(probe_exists(connection, kManagedSessionsHasSettledAt),
                                           "Inspect managed session lifecycle migration failed: "));
  QZ_TRY(bool has_unique, with_context(probe_exists(connection, kManagedSessionsHasUniqueConstraint),
                                       "Inspect managed session uniqueness migration failed: "));
  QZ_TRY(bool has_foreign_key, with_context(probe_exists(connection, kManagedSessionsHasForeignKey),
                                            "Inspect managed session ownership migration failed: "));
  // All three conditions have to hold for the table to count as current. A table that has
  // settled_at but still carries a foreign key is rebuilt, and its settled_at values are copied; a
  // table that lacks the column is rebuilt with NULL in it.
  if (has_settled_at && !has_unique && !has_foreign_key) return {};
  // The two indexes are made (if missing) by the step that follows, whether
  // or not the table was rebuilt.
  return in_explicit_transaction(connection, "BEGIN IMMEDIATE", "Begin managed session lifecycle migration failed: ",
                                 "Commit managed session lifecycle migration failed: ",
                                 [&](Connection& c) { return rebuild_managed_sessions_table(c, has_settled_at); });
}

// Two independent parts: the dispatch column needs a backfill from another column, so it has its
// own transaction, while the terminal columns get along with constant defaults and take the
// generic path.
Result<void> add_review_dispatch_and_terminal_columns(Connection& connection) {
  using namespace orchestration_migrations_detail;
  QZ_TRY(std::int64_t count, with_context(count_columns(connection, kReviewDispatchProbe),
                                          "Failed to inspect Orchestrator review dispatch column: "));
  if (count < 1) {
    // The column and its backfill have to commit together. If the column alone were kept after a
    // failure, the next start would count 1, skip this batch and leave dispatched_at NULL in the
    // old rows. For the same reason the step must be entered with no transaction open, as
    // run_rebuild would roll that one back.
    QZ_TRY_VOID(run_rebuild(connection, kAddReviewDispatch, "Failed to add Orchestrator review dispatch column: "));
  }
  // A failure here leaves the dispatch column in place, since its batch has already committed; the
  // next start then continues with the terminal columns that are still absent.
  return add_missing_columns(connection, kTerminalColumnProbe, kTerminalColumns,
                             "Failed to inspect Orchestrator terminal column ",
                             "Failed to add Orchestrator terminal column ");
}

// Has to come before recover_steps_without_budget_admission, whose statement reads
// budget_admitted_at and would fail without the column.
Result<void> add_step_attempt_usage_columns(Connection& connection) {
  using namespace orchestration_migrations_detail;
  return add_missing_columns(connection, kStepUsageColumnProbe, kStepUsageColumns,
                             "Failed to inspect Orchestrator step usage column ",
                             "Failed to add Orchestrator step usage column ");
}

// Can run at each start: a run it has moved to 'recovering' no longer matches status 'running', so
// its updated_at is not touched again. One live attempt without admission is enough to move the
// run, even if its other attempts were admitted; attempts in a status outside the list are
// ignored. A plan without schemaVersion gives NULL, which does not equal 2, so that run stays as
// it is. A plan_json that is not valid JSON makes json_extract fail, and this step then ends the
// run.
Result<void> recover_steps_without_budget_admission(Connection& connection) {
  // Milliseconds with the precision of whole seconds: a clock at 1000 seconds gives 1000000.
  const std::int64_t now_ms = time::unix_seconds() * 1000;
  QZ_TRY_VOID(with_context(connection.execute(orchestration_migrations_detail::kRecoverUnadmittedRuns, now_ms),
                           "Failed to recover Orchestrator steps without budget admission: "));
  return {};
}

// The columns are added one by one in list order, and a step that stopped part-way resumes at the
// first absent one.
Result<void> add_approval_binding_columns(Connection& connection) {
  using namespace orchestration_migrations_detail;
  return add_missing_columns(connection, kApprovalColumnProbe, kApprovalBindingColumns,
                             "Failed to inspect Orchestrator approval binding column ",
                             "Failed to add Orchestrator approval binding column ");
}

Result<void> add_orchestration_project_key_column(Connection& connection) {
  using namespace orchestration_migrations_detail;
  QZ_TRY(std::int64_t count, with_context(count_columns(connection, kProjectKeyProbe),
                                          "Failed to inspect Orchestrator project-key column: "));
  // ADD COLUMN has no IF NOT EXISTS form in SQLite, so a second addition would fail as a duplicate
  // column and end the run; the count prevents that.
  if (count >= 1) return {};
  // No default is given, so existing runs read NULL. The check in
  // migrate_orchestration_project_keys_on_current_schema treats NULL as work to do, and so sends
  // these runs to the convergence.
  return run_fatal(connection, "ALTER TABLE orchestration_runs ADD COLUMN project_key TEXT",
                   "Failed to add Orchestrator project-key column: ");
}

Result<void> migrate_orchestration_project_keys(Connection& connection) {
  // Calls the overload that takes a clock as its second argument, so this is not a recursion; the
  // work is done there, and this form supplies the system clock.
  return migrate_orchestration_project_keys(connection, time::system_clock());
}

// The query asks for one run that is unfinished or has no usable key. NULL is tested separately
// because length(NULL) is NULL and would not equal 0. A key of a space and a tab trims to length 0
// and counts as blank; a finished run with key 'a' does not match.
Result<void> migrate_orchestration_project_keys_on_current_schema(Connection& connection) {
  // Blank as the convergence reads it: empty once the ASCII white space
  // around it is trimmed.
  constexpr std::string_view kRunThatCanChange =
      "SELECT EXISTS (SELECT 1 FROM orchestration_runs "
      "WHERE status NOT IN ('succeeded', 'failed', 'cancelled') OR project_key IS NULL "
      "OR length(trim(project_key, ' ' || char(9, 10, 11, 12, 13))) = 0)";
  // A probe error leaves the decision to the convergence itself.
  auto can_change = probe_exists(connection, kRunThatCanChange);
  // With an empty table, or with finished runs that all have keys, the probe reads 0 and the
  // convergence is skipped. A single run in another status, such as 'running', is enough to start
  // it.
  if (can_change.has_value() && !*can_change) return {};
  // Also reached when the probe failed: its error is not returned, and the result of the
  // convergence decides whether the step fails.
  return migrate_orchestration_project_keys(connection);
}

}  // namespace qz::storage::migration
