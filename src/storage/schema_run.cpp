#include "storage/schema_run_internal.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "storage/relaxed_sync.hpp"
#include "storage/connection.hpp"
#include "storage/migrations/migration_framework.hpp"
#include "storage/migrations/migration_steps_internal.hpp"
#include "storage/schema/schema_internal.hpp"
#include "storage/schema/schema_text_internal.hpp"
#include "storage/schema_stamp_internal.hpp"

namespace qz::storage {

// Named after the file: with unity builds, an unnamed namespace (and the
// using-directives in it) would be shared with the other files of the batch.
namespace schema_run_detail {

using namespace migration;  // the step functions
using namespace schema;     // the CREATE texts

struct SchemaStep {
  std::string_view name;
  Result<void> (*run)(Connection&);
  // What is left of the step on a file whose schema is current (see
  // schema_stamp_internal.hpp): nothing (nullptr) for a step that only
  // creates, adds, drops or rebuilds schema objects and decides that from the
  // schema alone; otherwise its work on rows (or on the file system), which
  // runs at every start.
  Result<void> (*on_current_schema)(Connection&) = nullptr;
};

// A step that looks at rows at every start, whatever the schema.
constexpr SchemaStep every_start(std::string_view name, Result<void> (*run)(Connection&)) {
  return SchemaStep{name, run, run};
}

// Row work that can only touch rows `kProbe` finds (an EXISTS query): on a
// current file it is skipped when there are none, which is what most files
// hold (a probe error leaves the decision to the work itself).
template <const std::string_view& kProbe, Result<void> (*kWork)(Connection&)>
Result<void> when_rows_exist(Connection& connection) {
  auto any = probe_exists(connection, kProbe);
  if (any.has_value() && !*any) return {};
  return kWork(connection);
}

// The rows the ownership heal and the duplicate failing can act on, and the
// runs the budget-admission recovery can move.
constexpr std::string_view kAnyHandoverRun = "SELECT EXISTS (SELECT 1 FROM handover_runs)";
constexpr std::string_view kAnyActiveHandoverRun =
    "SELECT EXISTS (SELECT 1 FROM handover_runs WHERE status = 'active')";
constexpr std::string_view kAnyRunningOrchestration =
    "SELECT EXISTS (SELECT 1 FROM orchestration_runs WHERE status = 'running')";
// The rows the every-start back-fills would change, found through the
// partial indexes that hold exactly those rows: an empty probe is a read,
// where the back-fill's UPDATE would take the write lock to change nothing.
constexpr std::string_view kAnyApiLogToBackfill =
    "SELECT EXISTS (SELECT 1 FROM api_logs WHERE correlation_kind = 'unknown') "
    "OR EXISTS (SELECT 1 FROM api_logs WHERE success = 0 AND outcome = 'ok')";
constexpr std::string_view kAnyGitOperationWithoutRepository =
    "SELECT EXISTS (SELECT 1 FROM git_operation_records "
    "WHERE repository_path IS NULL OR length(trim(repository_path)) = 0)";

// A step whose errors are tolerated: the batch runs, any error is dropped.
template <const std::string_view&... kBatches>
Result<void> ignored(Connection& connection) {
  (run_ignored(connection, kBatches), ...);
  return {};
}

// A tolerated create-if-missing batch: the run goes on when it fails, but
// the failure is logged as a warning naming `kWhat`.
template <TableName kWhat, const std::string_view& kBatch>
Result<void> tolerated(Connection& connection) {
  run_tolerated_creation(connection, kBatch, kWhat.view());
  return {};
}

// The run, in order. Every step is idempotent by itself (IF NOT EXISTS, a
// tolerated column addition) or guarded by a probe of the stored schema, so
// the same run serves a new file, an older one and a current one. On a file
// stamped current only the steps' work on rows runs. The
// numbers are the positions of the steps in the run; opening the file and
// logging it are steps 1 and 2 (open_main_database), returning the handle
// is step 64.
constexpr std::array kSchemaSteps = {
    // The journal mode is kept in the file, but can be changed without
    // touching the schema; foreign keys are a setting of the connection.
    every_start("3 journal mode and foreign keys",
                [](Connection& c) { return run_fatal(c, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;",
                                                     "Failed to set pragmas: "); }),
    SchemaStep{"4 session tables",
               [](Connection& c) { return run_fatal(c, kCreateSessionTables, "Failed to create tables: "); }},
    SchemaStep{"5 first session columns", add_first_session_columns},
    SchemaStep{"6 drop retired preserved session worktrees", drop_preserved_session_worktrees},
    SchemaStep{"7 session tree columns and Codex compaction mark", add_session_tree_columns},
    SchemaStep{"8 changelog entry columns", add_changelog_entry_columns},
    SchemaStep{"9 session digests",
               [](Connection& c) { return run_fatal(c, kCreateSessionDigests, "Failed to migrate session digests: "); }},
    SchemaStep{"10 changelog captures",
               [](Connection& c) {
                 return run_fatal(c, kCreateChangelogCaptures, "Failed to migrate changelog captures: ");
               }},
    SchemaStep{"11 API log table", tolerated<"api_logs", kCreateApiLogs>},
    // On an older table these fail quietly: their columns come later in the
    // run, which creates the two indexes right after adding them.
    SchemaStep{"11 API log indexes", ignored<kCreateApiLogsFeatureTimeIndex, kCreateApiLogsUnpricedIndex>},
    SchemaStep{"11 API log foreign-key removal", remove_api_log_foreign_key},
    SchemaStep{"12 first-form task plans", tolerated<"task_plans", kCreateTaskPlansFirstForm>},
    SchemaStep{"13 task-plan status", migrate_task_plan_status},
    SchemaStep{"14 session messages", tolerated<"session_messages", kCreateSessionMessages>},
    SchemaStep{"14 session messages index",
               tolerated<"idx_session_messages_session", kCreateSessionMessagesIndex>},
    SchemaStep{"14 session message columns", add_session_message_columns},
    SchemaStep{"15 handover lineage",
               [](Connection& c) { return run_fatal(c, kCreateHandoverLineage, "Failed to migrate handover lineage: "); }},
    SchemaStep{"16 handover lineage checkpoint boundary", widen_handover_lineage_checkpoint_boundary},
    SchemaStep{"17 handover runs",
               [](Connection& c) { return run_fatal(c, kCreateHandoverRuns, "Failed to migrate handover runs: "); }},
    SchemaStep{"18 handover run columns", add_handover_run_columns},
    SchemaStep{"18 session reasoning effort column", add_session_reasoning_effort_column},
    every_start("19 seed handover workspace keys", seed_handover_workspace_keys),
    SchemaStep{"20 handover run rebuilds", rebuild_handover_run_constraints},
    SchemaStep{"21 ownership release archive",
               [](Connection& c) {
                 return run_fatal(c, kCreateHandoverRunsReleased, "Failed to create the ownership release archive: ");
               }},
    SchemaStep{"22 ownership heal", heal_abandoned_handover_ownership,
               when_rows_exist<kAnyHandoverRun, heal_abandoned_handover_ownership>},
    // Drops the one-active-run-per-workspace index before a key it rewrites;
    // the index step after the next one makes it again.
    every_start("23 handover workspace keys", normalize_handover_workspace_keys),
    SchemaStep{"24 duplicate active handover runs", fail_duplicate_active_handover_runs,
               when_rows_exist<kAnyActiveHandoverRun, fail_duplicate_active_handover_runs>},
    SchemaStep{"24 handover ownership indexes",
               [](Connection& c) {
                 return run_fatal(c, kCreateHandoverOwnershipIndexes, "Failed to enforce handover ownership indexes: ");
               }},
    SchemaStep{"25 merge handover runs",
               [](Connection& c) {
                 return run_fatal(c, kCreateMergeHandoverRuns, "Failed to migrate merge handover runs: ");
               }},
    SchemaStep{"26 merge handover agent check", widen_merge_handover_agent_check},
    SchemaStep{"27 merge integration runs",
               [](Connection& c) {
                 return run_fatal(c, kCreateMergeIntegrationRuns, "Failed to migrate merge integration runs: ");
               }},
    SchemaStep{"28 merge integration force releases",
               [](Connection& c) {
                 return run_fatal(c, kCreateMergeIntegrationForceReleases,
                                  "Failed to migrate merge integration force-release audit ledger: ");
               }},
    SchemaStep{"29 merge integration quarantine",
               [](Connection& c) {
                 return run_fatal(c, kCreateMergeIntegrationQuarantine,
                                  "Failed to migrate merge integration quarantine: ");
               }},
    SchemaStep{"30 implementation guides", tolerated<"implementation_guides", kCreateImplementationGuides>},
    SchemaStep{"30 observations", tolerated<"rirud_uvi_observations", kCreateObservations>},
    SchemaStep{"30 deva-duzid runs", tolerated<"self_drive_runs", kCreateSelfDriveRuns>},
    SchemaStep{"31 loop runs",
               [](Connection& c) { return run_fatal(c, kCreateLoopRuns, "Loop-run migration failed: "); }},
    SchemaStep{"32 preflight capabilities", tolerated<"preflight_capabilities", kCreatePreflightCapabilities>},
    SchemaStep{"32 duo tables", tolerated<"the duo run tables", kCreateDuoTables>},
    SchemaStep{"32 team tables", tolerated<"the team run tables", kCreateTeamCoreTables>},
    SchemaStep{"32 team generation columns", add_team_generation_columns},
    SchemaStep{"33 team run control and write leases",
               [](Connection& c) { return run_fatal(c, kCreateTeamRunControl, "Team P0 safety migration failed: "); }},
    SchemaStep{"33 team message counter column", add_team_message_sequence_column},
    SchemaStep{"34 team turn ledger, verification jobs and metrics",
               [](Connection& c) {
                 return run_fatal(c, kCreateTeamTurnLedger, "Team P1 determinism migration failed: ");
               }},
    SchemaStep{"35 team turn ledger columns", add_team_turn_ledger_columns},
    SchemaStep{"36 team turn index swap",
               [](Connection& c) { return run_fatal(c, kSwapTeamTurnIndex, "Team P1 turn-index migration failed: "); }},
    SchemaStep{"36 team turn totals",
               [](Connection& c) {
                 return run_fatal(c, kCreateTeamTurnTotals, "Team turn totals migration failed: ");
               }},
    SchemaStep{"37 team economics",
               [](Connection& c) { return run_fatal(c, kCreateTeamEconomics, "Team P2 economics migration failed: "); }},
    SchemaStep{"38 session team columns", add_session_team_columns},
    SchemaStep{"39 browser proof", tolerated<"the browser proof tables", kCreateBrowserProof>},
    SchemaStep{"39 scheduled jobs and usage windows",
               tolerated<"scheduled_jobs and usage_windows", kCreateScheduledJobs>},
    SchemaStep{"40 account usage windows",
               [](Connection& c) {
                 return run_fatal(c, kCreateAccountUsageWindows, "Failed to create account usage windows: ");
               }},
    SchemaStep{"41 account usage window scope", migrate_account_usage_window_scope},
    every_start("41 account usage window clean-up", delete_invalid_codex_usage_windows),
    SchemaStep{"42 scheduler and project tasks", migrate_scheduler_and_project_tasks},
    every_start("42 open project tasks to the backlog", move_open_project_tasks_to_backlog),
    SchemaStep{"43 shared task boards",
               [](Connection& c) {
                 return run_fatal(c, kCreateSharedTaskBoards, "Failed to migrate shared task boards: ");
               }},
    SchemaStep{"44 shared task board columns", add_shared_task_board_columns},
    SchemaStep{"45 task-sync transport journal",
               [](Connection& c) {
                 return run_fatal(c, kCreateTaskSyncJournal, "Failed to migrate task-sync transport journal: ");
               }},
    SchemaStep{"46 task-sync journal rebuild", rebuild_task_sync_journal_v2},
    SchemaStep{"47 task-sync reconstruction state",
               [](Connection& c) {
                 return run_fatal(c, kCreateTaskSyncReconstructionState,
                                  "Failed to migrate task-sync reconstruction state: ");
               }},
    SchemaStep{"48 task-sync actor sequences",
               [](Connection& c) {
                 return run_fatal(c, kCreateTaskSyncActorSequences, "Failed to migrate task-sync actor sequences: ");
               }},
    SchemaStep{"48 task-sync device keys",
               [](Connection& c) {
                 return run_fatal(c, kCreateTaskSyncDeviceKeys, "Failed to migrate task-sync device keys: ");
               }},
    SchemaStep{"48 task-sync pending rotations",
               [](Connection& c) {
                 return run_fatal(c, kCreateTaskSyncPendingRotations,
                                  "Failed to migrate task-sync pending rotations: ");
               }},
    every_start("49 unsupported shared boards",
                [](Connection& c) -> Result<void> {
                  QZ_TRY_VOID(remove_unsupported_shared_boards(c));
                  return {};
                }),
    SchemaStep{"50 drop retired task-sync control journal",
               [](Connection& c) {
                 return run_fatal(c, "DROP TABLE IF EXISTS task_sync_rotation_commands",
                                  "Failed to remove the retired task-sync control journal: ");
               }},
    SchemaStep{"51 monitors", tolerated<"the monitor tables", kCreateMonitorTables>},
    SchemaStep{"51 telemetry spans", tolerated<"monitor_telemetry_spans", kCreateMonitorTelemetrySpans>},
    SchemaStep{"52 orchestration tables",
               [](Connection& c) {
                 return run_fatal(c, kCreateOrchestrationTables, "Failed to migrate Orchestrator V2 control plane: ");
               }},
    SchemaStep{"53 managed session lifecycle", migrate_managed_session_lifecycle},
    SchemaStep{"53 managed session indexes",
               [](Connection& c) {
                 return run_fatal(c, kCreateManagedSessionIndexes, "Index managed session lifecycle failed: ");
               }},
    SchemaStep{"54 review dispatch and terminal attestation columns", add_review_dispatch_and_terminal_columns},
    SchemaStep{"55 API log columns", add_api_log_columns},
    SchemaStep{"55 API log back-fill", backfill_api_log_correlation,
               when_rows_exist<kAnyApiLogToBackfill, backfill_api_log_correlation>},
    SchemaStep{"55 API log column indexes", index_api_log_columns},
    SchemaStep{"56 step attempt usage columns", add_step_attempt_usage_columns},
    SchemaStep{"56 recovery of steps without budget admission", recover_steps_without_budget_admission,
               when_rows_exist<kAnyRunningOrchestration, recover_steps_without_budget_admission>},
    SchemaStep{"56 approval binding columns", add_approval_binding_columns},
    SchemaStep{"56 approval indexes",
               [](Connection& c) -> Result<void> {
                 constexpr std::string_view kLead = "Failed to index Orchestrator approval bindings: ";
                 QZ_TRY_VOID(run_fatal(c, kCreateApprovalIndexes, kLead));
                 return ensure_index_definition(c, "idx_orchestration_approvals_binding", kCreateApprovalBindingIndex,
                                                kLead);
               }},
    SchemaStep{"56 run project-key column", add_orchestration_project_key_column},
    // The convergence ends by installing the one-active-run-per-project index
    // and its triggers, inside its own transaction.
    SchemaStep{"57 project-key convergence", [](Connection& c) { return migrate_orchestration_project_keys(c); },
               migrate_orchestration_project_keys_on_current_schema},
    SchemaStep{"58 git operation records",
               [](Connection& c) {
                 return run_fatal(c, kCreateGitOperationRecords, "Git operation migration failed: ");
               }},
    SchemaStep{"59 git operation repository path", add_git_operation_repository_path},
    SchemaStep{"59 git operation repository path back-fill", backfill_git_operation_repository_path,
               when_rows_exist<kAnyGitOperationWithoutRepository, backfill_git_operation_repository_path>},
    SchemaStep{"59 git operation repository index",
               [](Connection& c) {
                 return run_fatal(c, kCreateGitOperationRepositoryIndex,
                                  "Git operation repository-path migration failed: ");
               }},
    SchemaStep{"60 recall", [](Connection& c) { return run_fatal(c, kCreateRecallTables, "Failed to migrate recall: "); }},
    SchemaStep{"61 remote", [](Connection& c) { return run_fatal(c, kCreateRemoteTables, "Failed to migrate remote: "); }},
    // An older release created this table; nothing reads it any more.
    SchemaStep{"62 drop retired planning messages", drop_planning_messages},
    SchemaStep{"63 loop events",
               [](Connection& c) { return run_fatal(c, kCreateLoopEvents, "Failed to migrate loop_events: "); }},
    // Last: every swept column exists by now, whatever release made the file.
    SchemaStep{"63 retention sweep indexes", tolerated<"the retention sweep indexes", kCreateRetentionSweepIndexes>},
};

}  // namespace schema_run_detail

namespace schema_run_detail {

// Whether the stamp in the file says that this build's run would find no
// schema work on it. Anything it cannot read counts as "no".
bool schema_is_stamped_current(Connection& connection, std::int64_t schema_cookie) {
  auto stamp = read_schema_stamp(connection);
  auto expected = expected_schema_stamp(schema_cookie);
  return stamp.has_value() && expected.has_value() && *stamp == *expected;
}

bool schema_cookie_is(Connection& connection, std::int64_t schema_cookie) {
  auto now = read_schema_cookie(connection);
  return now.has_value() && *now == schema_cookie;
}

// The steps on a file whose schema is current: only their work on rows. Row
// work that had to change the schema (an index dropped before a key rewrite)
// leaves the file no longer current, so every step after it runs in full,
// exactly as in a whole run.
Result<void> run_steps_on_current_schema(Connection& connection, std::int64_t schema_cookie) {
  for (std::size_t i = 0; i < kSchemaSteps.size(); ++i) {
    const SchemaStep& step = kSchemaSteps[i];
    if (step.on_current_schema == nullptr) continue;
    QZ_TRY_VOID(step.on_current_schema(connection));
    if (schema_cookie_is(connection, schema_cookie)) continue;
    for (std::size_t rest = i + 1; rest < kSchemaSteps.size(); ++rest) QZ_TRY_VOID(kSchemaSteps[rest].run(connection));
    return {};
  }
  return {};
}

// The whole run. When it leaves the schema as it found it, and dropped no
// failure that could have hidden schema work, the file is stamped current
// for this build (a failed stamp only means the next start runs in full).
Result<void> run_all_steps(Connection& connection, std::optional<std::int64_t> schema_cookie) {
  const std::uint64_t dropped_before = dropped_environment_error_count();
  for (const SchemaStep& step : kSchemaSteps) QZ_TRY_VOID(step.run(connection));
  if (!schema_cookie.has_value() || !schema_cookie_is(connection, *schema_cookie) ||
      dropped_environment_error_count() != dropped_before) {
    return {};
  }
  if (auto stamp = expected_schema_stamp(*schema_cookie)) (void)write_schema_stamp(connection, *stamp);
  return {};
}

}  // namespace schema_run_detail

Result<void> run_schema(Connection& connection) {
  using namespace schema_run_detail;
  // Each step commits on its own; with full synchronisation every commit
  // would wait for the disk (about two hundred times on a new file). In WAL
  // mode the normal level keeps the file consistent through a crash, and a
  // step lost to a power cut is simply run again at the next start. The
  // connection goes back to full synchronisation for the application's own
  // writes, whose first commit also makes the run's frames durable.
  return with_relaxed_sync(connection, [&]() -> Result<void> {
    // A new file reads 0 here, which no stamp matches.
    auto cookie = read_schema_cookie(connection);
    std::optional<std::int64_t> schema_cookie;
    if (cookie.has_value()) schema_cookie = *cookie;
    return schema_cookie.has_value() && schema_is_stamped_current(connection, *schema_cookie)
               ? run_steps_on_current_schema(connection, *schema_cookie)
               : run_all_steps(connection, schema_cookie);
  });
}

}  // namespace qz::storage
