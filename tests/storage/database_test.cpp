#include "storage/database.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "core/log/capture_logs.hpp"

#include "storage/storage_test_support.hpp"

namespace qz::storage {
namespace {

using testing::column_names;
using testing::exec;
using testing::object_names;
using testing::open_main;
using testing::open_raw;
using testing::query_rows;
using testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Written from the schema description, independently of the CREATE texts, so
// a table or index missing from (or added to) the run shows up here.
const std::vector<std::string> kExpectedTables = {
    "account_usage_windows", "api_logs", "browser_proof_findings", "browser_proof_runs", "changelog_captures",
    "changelog_entries", "codex_compaction_failed", "duo_analyst_snapshots", "duo_events", "duo_runs",
    "git_operation_records", "handover_lineage", "handover_runs", "handover_runs_released",
    "implementation_guides", "loop_events", "loop_runs", "merge_handover_runs",
    "merge_integration_force_releases", "merge_integration_runs", "merge_integration_runs_quarantine",
    "monitor_configs", "monitor_findings", "monitor_runs", "monitor_source_health", "monitor_sources",
    "monitor_telemetry_spans", "monitor_watermarks", "orchestration_agent_terminal_attestations",
    "orchestration_approvals", "orchestration_artifacts", "orchestration_command_executions",
    "orchestration_definitions", "orchestration_events", "orchestration_managed_sessions",
    "orchestration_merge_operations", "orchestration_review_executions", "orchestration_runs",
    "orchestration_start_requests", "orchestration_step_attempts", "preflight_capabilities", "private_links",
    "project_tasks", "recall_enrichments", "recall_harvests", "recall_misses", "recall_note_commits",
    "recall_note_links", "recall_note_paths", "recall_note_tags", "recall_notes", "recall_notes_fts",
    "recall_vaults", "remote_audit_events", "remote_idempotency", "rirud_uvi_observations",
    "scheduled_job_runs", "scheduled_jobs", "self_drive_runs", "session_digests", "session_messages",
    "session_settings", "sessions", "shared_task_boards", "task_plans", "task_sync_actor_sequences",
    "task_sync_cursors", "task_sync_device_keys", "task_sync_inbox", "task_sync_outbox",
    "task_sync_pending_rotations", "task_sync_reconstruction_state",
    "team_claims", "team_economic_benchmarks", "team_economic_state", "team_events", "team_members",
    "team_run_control", "team_runs", "team_runtime_metrics", "team_tasks", "team_turn_ledger",
    "team_turn_totals", "team_usage_ledger", "team_verification_cache", "team_verification_jobs", "team_write_leases",
    "terminal_instances", "usage_windows",
};

const std::vector<std::string> kExpectedIndexes = {
    // sessions, changelog, API log, task plans, transcripts
    "idx_sessions_agent_id", "idx_changelog_captures_session_state", "idx_api_logs_feature_time",
    "idx_api_logs_unpriced", "idx_task_plans_project", "idx_task_plans_status", "idx_session_messages_session",
    // handover and merge
    "idx_handover_lineage_source", "idx_handover_runs_active", "idx_handover_runs_active_source",
    "idx_handover_runs_active_workspace", "idx_handover_runs_released_source",
    "idx_merge_handover_runs_active_source", "idx_merge_handover_runs_active_worktree",
    "idx_merge_handover_runs_active_branch", "idx_merge_handover_runs_active",
    "idx_merge_integration_runs_active_session", "idx_merge_integration_runs_active_worktree",
    "idx_merge_integration_runs_active_branch", "idx_merge_integration_runs_status_updated",
    "idx_merge_integration_force_releases_run", "idx_merge_integration_runs_quarantine_run",
    // feature tables
    "idx_impl_guides_project", "idx_rirud_uvi_obs_project", "idx_self_drive_runs_updated",
    "idx_loop_runs_project_updated", "idx_loop_runs_session_status", "idx_loop_runs_one_active_per_session",
    "idx_preflight_capabilities_project", "idx_preflight_capabilities_pair", "idx_duo_runs_project", "idx_duo_runs_created", "idx_duo_events_run",
    "idx_duo_snapshots_run",
    // teams
    "idx_team_runs_project", "idx_team_runs_lead", "idx_team_runs_status", "idx_team_members_run",
    "idx_team_members_session", "idx_team_tasks_run", "idx_team_claims_run", "idx_team_claims_task",
    "idx_team_events_run", "idx_team_usage_run", "idx_team_verification_run", "idx_team_write_leases_run",
    "idx_team_turn_run_started", "idx_team_turn_task", "idx_team_turn_one_active_provider",
    "idx_team_verification_jobs_owner", "idx_team_economic_benchmark_workload",
    // browser proof, scheduler, usage windows, project tasks
    "idx_bp_runs_project", "idx_bp_findings_project", "idx_scheduled_jobs_project", "idx_scheduled_jobs_due",
    "idx_account_usage_windows_agent", "idx_scheduled_job_runs_job", "idx_scheduled_job_runs_started",
    "idx_project_tasks_project",
    // shared boards and task sync
    "idx_shared_task_boards_visible", "idx_task_sync_outbox_flush", "idx_task_sync_inbox_apply",
    // monitors
    "idx_monitor_sources_project", "idx_monitor_findings_fp", "idx_monitor_findings_status",
    "idx_monitor_findings_last_seen", "idx_monitor_runs_project", "idx_monitor_source_health_source",
    "idx_monitor_telemetry_project_time", "idx_monitor_telemetry_trace",
    // orchestration
    "idx_orchestration_definitions_project", "idx_orchestration_runs_project_time",
    "idx_orchestration_runs_status", "idx_orchestration_runs_one_active_project",
    "idx_orchestration_steps_run_status", "idx_orchestration_steps_session",
    "idx_orchestration_managed_sessions_owner", "idx_orchestration_managed_sessions_one_active_purpose",
    "idx_orchestration_events_step", "idx_orchestration_merge_operations_run_status",
    "idx_orchestration_artifacts_run_step", "idx_orchestration_approvals_run_status",
    "idx_orchestration_approvals_step_attempt", "idx_orchestration_approvals_binding",
    "idx_orchestration_command_executions_run_status", "idx_orchestration_review_executions_run_status",
    "idx_orchestration_review_executions_session",
    // git operations, recall, remote, loop events
    "idx_git_operation_records_project_time", "idx_git_operation_records_repository_time",
    "idx_git_operation_records_missing_repository", "idx_api_logs_unknown_correlation",
    "idx_api_logs_unmarked_failure",
    // the start-up retention sweeps
    "idx_sessions_status", "idx_sessions_closed_at", "idx_monitor_runs_started_at", "idx_monitor_runs_status",
    "idx_monitor_source_health_checked_at", "idx_monitor_telemetry_started_at", "idx_git_operation_records_recovering",
    "idx_recall_notes_vault", "idx_recall_notes_type", "idx_recall_note_paths_path", "idx_recall_note_links_dst",
    "idx_recall_note_tags_tag", "idx_recall_enrichments_project", "idx_recall_harvests_project",
    "idx_recall_harvests_commit", "idx_recall_misses_project", "idx_private_links_status",
    "idx_remote_audit_device_time", "idx_remote_audit_time", "idx_remote_idempotency_time",
    "idx_loop_events_recorded", "idx_loop_events_hash_event",
};

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A new file must come out in WAL mode with foreign keys enforced and with
// exactly the tables, indexes and triggers of the schema: a missing object
// or a stray one (a retired table, a leftover rebuild table) fails here.
TEST(OpenMainDatabase, NewFileGetsExactlyTheSchema) {
  TempDir dir;
  Database db = open_main(dir.db_path());
  auto checked = db.with_connection([&](Connection& c) -> Result<void> {
    EXPECT_THAT(query_rows(c, "PRAGMA journal_mode"), ElementsAre("wal"));
    EXPECT_THAT(query_rows(c, "PRAGMA foreign_keys"), ElementsAre("1"));
    EXPECT_THAT(object_names(c, "table"), ElementsAreArray(sorted(kExpectedTables)));
    EXPECT_THAT(object_names(c, "index"), ElementsAreArray(sorted(kExpectedIndexes)));
    EXPECT_THAT(object_names(c, "trigger"),
                ElementsAre("trg_orchestration_runs_active_project_key_insert",
                            "trg_orchestration_runs_active_project_key_update", "trg_team_turn_totals_delete",
                            "trg_team_turn_totals_insert", "trg_team_turn_totals_update"));
    // task plans end in their current form: a status, and no UNIQUE on the project.
    EXPECT_THAT(column_names(c, "task_plans"),
                ElementsAre("id", "project_path", "plan_json", "status", "created_at", "updated_at"));
    EXPECT_THAT(query_rows(c, "SELECT COUNT(*) FROM pragma_index_list('task_plans') WHERE origin = 'u'"),
                ElementsAre("0"));
    return {};
  });
  EXPECT_TRUE(checked.has_value());
  EXPECT_TRUE(std::filesystem::exists(dir.db_path() + "-wal"));
}

// The page numbers of the frames in a WAL file, in order (a 32-byte header,
// then per frame a 24-byte header starting with the big-endian page number,
// and the page).
std::vector<std::uint32_t> wal_frame_pages(const std::string& wal_path, std::size_t page_size) {
  std::ifstream in(wal_path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint32_t> pages;
  for (std::size_t at = 32; at + 24 + page_size <= bytes.size(); at += 24 + page_size) {
    std::uint32_t page = 0;
    for (std::size_t i = 0; i < 4; ++i) page = (page << 8) | static_cast<unsigned char>(bytes[at + i]);
    pages.push_back(page);
  }
  return pages;
}

// The run is repeated at every start: on a current file it must change
// neither the schema nor any row.
TEST(OpenMainDatabase, SecondOpenChangesNothing) {
  TempDir dir;
  {
    Database db = open_main(dir.db_path());
    ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                    // Workspace and project paths must exist: the start-up repairs
                    // fail or park runs whose folder is gone.
                    std::string sql = R"sql(
      INSERT INTO sessions (id, name, project_path, status, created_at, model, icon_index, agent_id)
        VALUES ('s1', 'one', '/p', 'starting', '2024-01-01T00:00:00Z', 'm', 2, 'codex');
      INSERT INTO session_messages (id, session_id, role, content, timestamp) VALUES ('m1', 's1', 'user', 'hi', 't');
      INSERT INTO task_plans (id, project_path, plan_json) VALUES ('p1', '/p', '{}');
      INSERT INTO project_tasks (id, project_path, title, status, created_at, updated_at)
        VALUES ('t1', '/p', 'task', 'in_progress', 1, 2);
      INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key,
                                 target_provider, phase, status)
        VALUES ('h1', 's1', '/p', '/p', 'codex', 'preparing', 'active');
      INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, updated_at)
        VALUES ('r1', '/p', '/p', 'goal', '{"schemaVersion":2}', 'running', 1, 1);
      INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, binding_key, request_hash, kind, prompt,
                                           requested_at)
        VALUES ('a1', 'r1', 'n1', 1, 'b', 'h', 'command', 'ok?', 1);
      INSERT INTO git_operation_records (id, project_path, repository_path, operation, status, created_at)
        VALUES ('g1', '/p', '/p', 'commit', 'ok', 1);
      INSERT INTO recall_notes_fts (rowid, title, body) VALUES (1, 'Title', 'Body');
    )sql";
                    const std::string project = "'" + std::filesystem::canonical(dir.path()).string() + "'";
                    for (auto at = sql.find("'/p'"); at != std::string::npos; at = sql.find("'/p'", at)) {
                      sql.replace(at, 4, project);
                      at += project.size();
                    }
                    exec(c, sql);
                    return {};
                  }).has_value());
  }
  auto snapshot = [&] {
    Connection c = open_raw(dir.db_path());
    return std::pair(testing::schema_dump(c), testing::row_dump(c));
  };
  auto before = snapshot();
  {
    // Nor may it write at all: a start that rebuilt an index or rewrote rows
    // to the same values would pay for it on every launch of a large file.
    // The reader keeps the WAL from being removed when the run's connection closes.
    Connection reader = open_raw(dir.db_path());
    exec(reader, "PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_EQ(std::filesystem::file_size(dir.db_path() + "-wal"), 0U);
    // The whole run finds nothing to do; the one page it writes is the file
    // header, stamping the file as current for this build.
    { Database db = open_main(dir.db_path()); }
    EXPECT_THAT(wal_frame_pages(dir.db_path() + "-wal", 4096), ElementsAre(1U));
    // On the stamped file only the row work runs, and writes nothing.
    exec(reader, "PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_EQ(std::filesystem::file_size(dir.db_path() + "-wal"), 0U);
    { Database db = open_main(dir.db_path()); }
    EXPECT_EQ(std::filesystem::file_size(dir.db_path() + "-wal"), 0U);
  }
  auto after = snapshot();
  EXPECT_EQ(before.first, after.first);
  EXPECT_EQ(before.second, after.second);
  EXPECT_FALSE(before.second.empty());
}

// Back-fills and retention sweeps that run at every start must find their
// rows through an index, not by scanning tables that grow with every session.
TEST(OpenMainDatabase, StartUpBackfillsAndSweepsUseIndexes) {
  TempDir dir;
  Database db = open_main(dir.db_path());
  struct Case {
    const char* statement;
    const char* index;
  };
  const Case cases[] = {
      {"UPDATE api_logs SET correlation_id = session_id WHERE correlation_kind = 'unknown'",
       "idx_api_logs_unknown_correlation"},
      {"UPDATE api_logs SET outcome = 'error' WHERE success = 0 AND outcome = 'ok'", "idx_api_logs_unmarked_failure"},
      {"UPDATE git_operation_records SET repository_path = project_path "
       "WHERE repository_path IS NULL OR length(trim(repository_path)) = 0",
       "idx_git_operation_records_missing_repository"},
      {"UPDATE sessions SET status = 'closed', closed_at = 1 WHERE status = 'connected' AND was_open = 0",
       "idx_sessions_status"},
      {"SELECT id FROM sessions WHERE closed_at IS NOT NULL AND closed_at < '2024'", "idx_sessions_closed_at"},
      {"DELETE FROM monitor_runs WHERE started_at < 1", "idx_monitor_runs_started_at"},
      {"UPDATE monitor_runs SET status = 'error' WHERE status = 'running'", "idx_monitor_runs_status"},
      {"DELETE FROM monitor_source_health WHERE checked_at < 1", "idx_monitor_source_health_checked_at"},
      {"DELETE FROM monitor_telemetry_spans WHERE started_at < 1", "idx_monitor_telemetry_started_at"},
      {"UPDATE git_operation_records SET recovery_status = 'failed', recovery_error = 'x' "
       "WHERE recovery_status = 'recovering'",
       "idx_git_operation_records_recovering"},
  };
  ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                  for (const Case& each : cases) {
                    SCOPED_TRACE(each.statement);
                    auto plan = query_rows(c, std::string("EXPLAIN QUERY PLAN ") + each.statement);
                    EXPECT_THAT(plan, ElementsAre(HasSubstr(each.index)));
                  }
                  return {};
                }).has_value());
}

// The run logs the opened path and, on a new file only, the task-plan
// migration; the tolerated "duplicate column" errors of a current file leave
// no trace.
TEST(OpenMainDatabase, LogsOnlyWhatItDid) {
  TempDir dir;
  using log::Level;
  auto lines = [](const log::testing::CaptureLogs& logs) {
    std::vector<std::string> out;
    for (const auto& record : logs.records()) {
      if (record.target == "quillarbor_lib::storage::database") {
        out.push_back(std::to_string(static_cast<int>(record.level)) + " " + record.message);
      }
    }
    return out;
  };
  const std::string opened = "3 [database] Opened: " + dir.db_path();
  {
    log::testing::CaptureLogs logs(Level::kTrace);
    { Database db = open_main(dir.db_path()); }
    EXPECT_THAT(lines(logs), ElementsAre(opened, "3 [database] Running task_plans V2 migration (add status column)"));
  }
  {
    log::testing::CaptureLogs logs(Level::kTrace);
    { Database db = open_main(dir.db_path()); }
    EXPECT_THAT(lines(logs), ElementsAre(opened));
  }
}

// A table creation whose failure the run tolerates must not pass unnoticed:
// the start goes on, but a warning names what is missing and why.
TEST(OpenMainDatabase, ToleratedCreationFailureIsLoggedAndTheStartGoesOn) {
  TempDir dir;
  {
    Connection c = open_raw(dir.db_path());
    // An index that already holds the name of one of the duo tables.
    exec(c, "CREATE TABLE older (a); CREATE INDEX duo_events ON older(a);");
  }
  log::testing::CaptureLogs logs(log::Level::kTrace);
  Database db = open_main(dir.db_path());
  EXPECT_TRUE(logs.contains(log::Level::kWarn,
                            "[database] Could not create the duo run tables; start-up goes on without it: "
                            "there is already an index named duo_events"));
  auto checked = db.with_connection([&](Connection& c) -> Result<void> {
    // The batch stopped at the failing table; the later steps still ran.
    EXPECT_THAT(object_names(c, "table"), ::testing::Contains("duo_runs"));
    EXPECT_THAT(object_names(c, "table"), ::testing::Not(::testing::Contains("duo_analyst_snapshots")));
    EXPECT_THAT(object_names(c, "table"), ::testing::Contains("loop_events"));
    return {};
  });
  EXPECT_TRUE(checked.has_value());
}

TEST(OpenMainDatabase, FailuresNameTheStep) {
  TempDir dir;
  // A file that is not a database opens, then fails at the pragmas.
  std::string garbage = (dir.path() / "garbage.db").string();
  {
    std::FILE* f = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string text(4096, 'x');
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  auto not_a_database = open_main_database(garbage);
  ASSERT_FALSE(not_a_database.has_value());
  EXPECT_EQ(not_a_database.error().display(), "Database error: Failed to set pragmas: file is not a database");

  auto missing_dir = open_main_database((dir.path() / "no" / "such" / "quillarbor.db").string());
  ASSERT_FALSE(missing_dir.has_value());
  EXPECT_TRUE(missing_dir.error().is<app_error::DatabaseError>());
  EXPECT_THAT(missing_dir.error().display(), StartsWith("Database error: Failed to open database: "));
  EXPECT_THAT(missing_dir.error().display(), HasSubstr("unable to open database file"));
}

// A fault inside an operation poisons the handle for good: every later
// operation fails with the poisoned-lock text and does not run.
TEST(Database, FaultInsideAnOperationPoisonsTheHandle) {
  TempDir dir;
  Database db = open_main(dir.db_path());
  EXPECT_THROW((void)db.with_connection([](Connection& c) -> Result<void> {
    exec(c, "INSERT INTO loop_events (id, event, recorded_at) VALUES ('e1', 'x', 't')");
    throw std::runtime_error("fault while holding the lock");
  }),
               std::runtime_error);
  EXPECT_TRUE(db.is_poisoned());

  for (int attempt = 0; attempt < 2; ++attempt) {
    bool ran = false;
    auto later = db.with_connection([&](Connection&) -> Result<int> {
      ran = true;
      return 1;
    });
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().display(), "Database error: Lock poisoned: poisoned lock: another task failed inside");
    EXPECT_FALSE(ran);
  }
}

// Operations from many threads are serialised by the handle's lock (the
// connection itself has no SQLite mutex); a lost update would show here.
TEST(Database, OperationsFromManyThreadsAreSerialised) {
  TempDir dir;
  Database db = open_main(dir.db_path());
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                  exec(c, "INSERT INTO usage_windows (agent_id, window_type, resets_at, updated_at) "
                          "VALUES ('a', 'w', 0, 0)");
                  return {};
                }).has_value());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto done = db.with_connection([](Connection& c) -> Result<void> {
          auto value = c.query_value<std::int64_t>("SELECT resets_at FROM usage_windows");
          EXPECT_TRUE(value.has_value());
          EXPECT_TRUE(c.execute("UPDATE usage_windows SET resets_at = ?1", **value + 1).has_value());
          return {};
        });
        EXPECT_TRUE(done.has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  auto total = db.with_connection([](Connection& c) -> Result<std::int64_t> {
    QZ_TRY(auto value, with_context(c.query_value<std::int64_t>("SELECT resets_at FROM usage_windows"), "read: "));
    return value.value_or(-1);
  });
  ASSERT_TRUE(total.has_value());
  EXPECT_EQ(*total, 400);
}

// Operations get the lock in the order they asked: one that asks while a
// series of operations runs back to back gets in after the one in progress,
// not after the whole series (a plain mutex lets its releaser take it back).
TEST(Database, AWaitingOperationGetsInBetweenABackToBackSeries) {
  TempDir dir;
  Database db = open_main(dir.db_path());
  constexpr int kSeries = 150;
  std::atomic<int> done{0};
  std::thread series([&] {
    for (int i = 0; i < kSeries; ++i) {
      (void)db.with_connection([](Connection&) -> Result<void> {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return {};
      });
      ++done;
    }
  });
  while (done < 5) std::this_thread::yield();
  int seen = -1;
  // Counted from the moment it asks, however late a busy machine lets it.
  const int asked_at = done.load();
  ASSERT_TRUE(db.with_connection([&](Connection&) -> Result<void> {
                  seen = done.load();
                  return {};
                }).has_value());
  series.join();
  EXPECT_LT(seen, asked_at + 10);
}

// An operation for a caller that must not wait runs when nobody holds the
// lock or waits for it, and is not run (nothing returned, no ticket left
// behind) while somebody does; operations after it get their turns as before.
TEST(Database, AnOperationIfFreeRunsOnlyWhenNobodyHoldsOrWaits) {
  TempDir dir;
  Database db = open_main(dir.db_path());
  const auto if_free = [&] { return db.with_connection_if_free([](Connection&) -> Result<int> { return 7; }); };
  auto free_run = if_free();
  ASSERT_TRUE(free_run.has_value());
  EXPECT_EQ(**free_run, 7);

  std::promise<void> holding;
  std::promise<void> release;
  std::thread holder([&] {
    (void)db.with_connection([&](Connection&) -> Result<void> {
      holding.set_value();
      release.get_future().wait();
      return {};
    });
  });
  holding.get_future().wait();
  EXPECT_FALSE(if_free().has_value());
  std::atomic<bool> waiter_ran{false};
  std::thread waiter([&] {
    (void)db.with_connection([&](Connection&) -> Result<void> {
      waiter_ran = true;
      return {};
    });
  });
  release.set_value();
  holder.join();
  waiter.join();
  EXPECT_TRUE(waiter_ran);
  auto after = if_free();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(**after, 7);
}

// A commit that takes the write-ahead log past its threshold does not copy
// the log back into the file while it holds the lock (every user waiting for
// the lock would wait for the copy too); the copy follows once it is released.
TEST(Database, LogIsCopiedIntoTheFileAfterTheLockIsReleased) {
  TempDir dir;
  Database db = open_main(dir.db_path());
  const auto file_size = [&] { return std::filesystem::file_size(dir.db_path()); };
  std::uintmax_t before = 0;
  std::uintmax_t at_commit = 0;
  ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                  exec(c, "CREATE TABLE scratch (data BLOB)");
                  before = file_size();
                  // One commit of about 2,000 pages: twice the threshold.
                  exec(c, "INSERT INTO scratch VALUES (randomblob(8000000))");
                  at_commit = file_size();
                  return {};
                }).has_value());
  EXPECT_EQ(at_commit, before);
  EXPECT_GE(file_size(), before + 8000000);
  // The next operation and an orderly close still work with the log's second reader.
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                  exec(c, "DELETE FROM scratch");
                  return {};
                }).has_value());
  EXPECT_TRUE(db.close().has_value());
}

}  // namespace
}  // namespace qz::storage
