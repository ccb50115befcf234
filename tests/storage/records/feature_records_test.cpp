// Monitor configuration, loop-run, deva-duzid and browser-proof rows.
#include "core/json/writer.hpp"
#include "storage/records/browser_proof_lists.hpp"
#include "storage/records/loop_runs.hpp"
#include "storage/records/monitor_configs.hpp"
#include "storage/records/records_test_support.hpp"
#include "storage/records/self_drive_runs.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::db_error;
using ::testing::ElementsAre;
using testing::RecordsFile;

// Both timestamps get the same value, and secret_ref is left for the caller to set.
MonitorSource source(std::string id, std::string project, std::string environment, std::int64_t created) {
  MonitorSource s;
  s.id = std::move(id);
  s.project_path = std::move(project);
  s.environment = std::move(environment);
  s.source_type = "file";
  s.created_at = created;
  s.updated_at = created;
  return s;
}

MonitorConfig config_of(std::string project, std::int64_t created = 0, std::int64_t updated = 0) {
  MonitorConfig c;
  c.project_path = std::move(project);
  c.created_at = created;
  c.updated_at = updated;
  return c;
}

TEST(MonitorConfigs, ConfigurationsWithSourcesAndWatermarks) {
  RecordsFile file;
  EXPECT_THAT(get_monitor_config(file.db, "/p"), HasValue(std::nullopt));
  // A space and an ideographic space: the path counts as empty once Unicode blanks are ignored,
  // not just ASCII ones.
  EXPECT_THAT(upsert_monitor_config(file.db, config_of(" \u3000")),
              HasError(db_error("Monitor config project_path must not be empty")));
  EXPECT_THAT(upsert_monitor_source(file.db, source("", "/p", "prod", 1)),
              HasError(db_error("Monitor source requires id and project_path")));
  ASSERT_THAT(upsert_monitor_config(file.db, config_of("/p", 1, 1)), IsOk());
  // Saving "/p" again with created_at 9 and updated_at 2 shows which fields an upsert replaces:
  // the first creation time, 1, stays, while updated_at and the settings take the new values.
  MonitorConfig changed = config_of("/p", 9, 2);
  changed.triage_model = "m";
  changed.auto_investigate = true;
  ASSERT_THAT(upsert_monitor_config(file.db, changed), IsOk());
  ASSERT_THAT(upsert_monitor_config(file.db, config_of("/a", 1)), IsOk());
  MonitorSource secret = source("s2", "/p", "dev", 5);
  // A secret_ref of a single blank still counts as a secret, which the "*" after s2 shows further
  // down.
  secret.secret_ref = " ";
  for (const auto& s :
       {source("s1", "/p", "prod", 1), secret, source("s3", "/p", "dev", 3), source("moved", "/a", "prod", 1)}) {
    ASSERT_THAT(upsert_monitor_source(file.db, s), IsOk());
  }
  // The same id under another project moves the source: it must then be listed with "/p" and be
  // gone from "/a".
  ASSERT_THAT(upsert_monitor_source(file.db, source("moved", "/p", "prod", 99)), IsOk());
  auto config = get_monitor_config(file.db, "/p");
  ASSERT_THAT(config, IsOk());
  ASSERT_TRUE(config->has_value());
  EXPECT_EQ((*config)->config.created_at, 1);
  EXPECT_EQ((*config)->config.updated_at, 2);
  EXPECT_TRUE((*config)->config.auto_investigate);
  std::vector<std::string> ids;
  for (const auto& s : (*config)->sources) ids.push_back(s.id + (s.has_secret ? "*" : ""));
  // Ordered by environment, dev before prod, and then by creation time: s3 (3) comes before s2 (5)
  // although it was inserted later.
  EXPECT_THAT(ids, ElementsAre("s3", "s2*", "s1", "moved"));
  auto all = list_all_monitor_configs(file.db);
  ASSERT_THAT(all, IsOk());
  ASSERT_EQ(all->size(), 2U);
  // Configurations come back by path, so "/a" is first though saved last. A configuration without
  // sources is still listed.
  EXPECT_EQ((*all)[0].config.project_path, "/a");
  EXPECT_TRUE((*all)[0].sources.empty());

  file.sql(
      "INSERT INTO monitor_watermarks (source_id, item_key, byte_offset, updated_at) VALUES "
      "('s1', 'b', 10, 1), ('s1', '', 5, 1), ('other', '', 1, 1)");
  auto marks = list_monitor_watermarks(file.db, "s1");
  ASSERT_THAT(marks, IsOk());
  ASSERT_EQ(marks->size(), 2U);
  // The empty item_key is a valid key and sorts before "b", whatever the insertion order; the row
  // of source "other" is left out.
  EXPECT_EQ((*marks)[0].item_key, "");

  ASSERT_THAT(delete_monitor_source(file.db, "s3"), IsOk());
  // Deleting a configuration takes its sources and their watermarks along: s1, s2 and moved go,
  // with both marks of s1. The mark of "other" belongs to no source of "/p" and stays.
  ASSERT_THAT(delete_monitor_config(file.db, "/p"), IsOk());
  EXPECT_THAT(file.rows("SELECT project_path FROM monitor_configs"), ElementsAre("/a"));
  EXPECT_TRUE(file.rows("SELECT id FROM monitor_sources").empty());
  EXPECT_THAT(file.rows("SELECT source_id FROM monitor_watermarks"), ElementsAre("other"));
}

// A deletion failing at its last statement used to leave the earlier ones
// done; now it leaves everything.
TEST(MonitorConfigs, FailingDeletionDeletesNothing) {
  RecordsFile file;
  ASSERT_THAT(upsert_monitor_config(file.db, config_of("/p")), IsOk());
  ASSERT_THAT(upsert_monitor_source(file.db, source("s1", "/p", "prod", 1)), IsOk());
  // The triggers abort the deletes on two of the tables to force a failure partway. TEMP triggers
  // fire only on the connection that created them, so this SQL and the deletions must share one.
  file.sql(
      "INSERT INTO monitor_watermarks (source_id, item_key, updated_at) VALUES ('s1', '', 1);"
      "CREATE TEMP TRIGGER keep_config BEFORE DELETE ON monitor_configs BEGIN SELECT RAISE(ABORT, 'kept'); END;"
      "CREATE TEMP TRIGGER keep_source BEFORE DELETE ON monitor_sources BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  // The error names the sources step, so that delete is the one the trigger stopped.
  EXPECT_THAT(delete_monitor_config(file.db, "/p"), HasError(db_error("Delete monitor sources: kept")));
  EXPECT_THAT(delete_monitor_source(file.db, "s1"), HasError(db_error("Delete monitor_source: kept")));
  // No trigger guards the watermarks. Once their delete has run, only a rollback can bring the row
  // back.
  EXPECT_THAT(file.rows("SELECT source_id FROM monitor_watermarks"), ElementsAre("s1"));
  EXPECT_THAT(file.rows("SELECT id FROM monitor_sources"), ElementsAre("s1"));
}

TEST(LoopRuns, CreationTimeIsImmutableAndOneActiveRunPerSession) {
  RecordsFile file;
  LoopRunRecord run{"r1", "/p", "s", "paused", "{}", 100, 100};
  ASSERT_THAT(upsert_loop_run_row(file.db, run), IsOk());
  // Same id and same creation time, 100, with project, session, status and document all changed:
  // an upsert may replace everything but the creation time.
  LoopRunRecord resaved{"r1", "/q", "s2", "running", "{\"a\":1}", 100, 200};
  ASSERT_THAT(upsert_loop_run_row(file.db, resaved), IsOk());
  LoopRunRecord rewound = resaved;
  rewound.created_at = 50;
  rewound.status = "completed";
  // Creation time 50 does not match the stored 100, so the whole update is refused. The list below
  // still holds resaved with status "running", not "completed".
  EXPECT_THAT(upsert_loop_run_row(file.db, rewound),
              HasError(db_error("Update loop_run failed: created_at is immutable")));
  EXPECT_THAT(list_loop_run_rows(file.db, std::nullopt), HasValue(std::vector<LoopRunRecord>{resaved}));
  // Shares session "s2" with r1, and both are running, which the unique constraint forbids. Only
  // the start of the message is compared, as SQLite goes on to name what was violated.
  LoopRunRecord second{"r2", "/p", "s2", "running", "{}", 1, 300};
  auto refused = upsert_loop_run_row(file.db, second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().display(),
              ::testing::StartsWith("Database error: Upsert loop_run failed: UNIQUE constraint failed"));
  second.status = "completed";
  // The same record is accepted once it is completed, so the limit covers active runs only.
  ASSERT_THAT(upsert_loop_run_row(file.db, second), IsOk());
  // r1 moved to "/q" when it was saved again, so "/p" now lists r2 alone.
  EXPECT_THAT(list_loop_run_rows(file.db, "/p"), HasValue(std::vector<LoopRunRecord>{second}));
  // Deleting an id that does not exist is a success.
  ASSERT_THAT(delete_loop_run_row(file.db, "nope"), IsOk());

  EXPECT_THAT(latest_loop_week(file.db, "h"), HasValue(std::nullopt));
  // The newest row of all is an "other" event in W09. It must be passed over, leaving W05 as the
  // later of the two project_opened weeks.
  file.sql(
      "INSERT INTO loop_events (event, recorded_at, project_id_hash, week) VALUES "
      "('project_opened', '2024-01-01', 'h', '2024-W01'), ('project_opened', '2024-02-01', 'h', '2024-W05'), "
      "('other', '2024-03-01', 'h', '2024-W09')");
  EXPECT_THAT(latest_loop_week(file.db, "h"), HasValue(std::optional<std::string>("2024-W05")));
}

TEST(SelfDriveRuns, OneDocumentPerProjectLatestFirst) {
  RecordsFile file;
  time::ManualClock clock(time::from_unix_millis(1000));
  EXPECT_THAT(get_self_drive_data(file.db, "/a"), HasValue(std::nullopt));
  ASSERT_THAT(upsert_self_drive_run(file.db, "/a", "first", clock), IsOk());
  clock.advance(std::chrono::milliseconds(5));
  // An empty document is stored as such and listed as "", unlike a project without a row, which
  // reads as nullopt.
  ASSERT_THAT(upsert_self_drive_run(file.db, "/b", "", clock), IsOk());
  clock.advance(std::chrono::milliseconds(5));
  ASSERT_THAT(upsert_self_drive_run(file.db, "/a", "second", clock), IsOk());
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // "/a" was saved first but again after "/b", so it leads, and it has one entry with only the
  // second document.
  EXPECT_THAT(list_self_drive_runs(file.db), HasValue(Pairs{{"/a", "second"}, {"/b", ""}}));
  // The clock's milliseconds: 1000 at the start plus two advances of 5.
  EXPECT_THAT(file.rows("SELECT updated_at FROM self_drive_runs WHERE project_path = '/a'"), ElementsAre("1010"));
  ASSERT_THAT(delete_self_drive_run(file.db, "/a"), IsOk());
  EXPECT_THAT(get_self_drive_data(file.db, "/a"), HasValue(std::nullopt));
}

TEST(BrowserProofLists, OrderAndTolerantSummaries) {
  RecordsFile file;
  // The summaries cover broken JSON ('{'), a valid array and an empty object; one run of "/p" has
  // no start time, and one run belongs to another project.
  file.sql(R"sql(
    INSERT INTO browser_proof_runs (id, project_path, environment, run_type, status, started_at, summary_json,
      updated_at) VALUES ('early', '/p', 'dev', 'full', 'done', '2024-01-01', '{', 1),
      ('late', '/p', 'dev', 'full', 'done', '2024-02-01', '[1,2]', 1),
      ('unstarted', '/p', 'dev', 'full', 'queued', NULL, '{}', 1), ('other', '/q', 'dev', 'full', 'done', NULL, '{}', 1);
    INSERT INTO browser_proof_findings (id, project_path, journey_id, environment, severity, status, first_detected,
      last_seen, summary_json, updated_at) VALUES
      ('low', '/p', 'j', 'dev', 'low', 'open', 't', '2024-01-01', '{}', 1),
      ('blocking', '/p', 'j', 'dev', 'blocking', 'open', 't', '2024-01-01', '{}', 1),
      ('critical', '/p', 'j', 'dev', 'critical', 'open', 't', '2024-01-01', '{}', 1),
      ('high-old', '/p', 'j', 'dev', 'high', 'open', 't', '2024-01-01', '{}', 1),
      ('high-new', '/p', 'j', 'dev', 'high', 'open', 't', '2024-02-01', '{}', 1);
  )sql");
  auto runs = list_bp_run_rows(file.db, "/p");
  ASSERT_THAT(runs, IsOk());
  std::vector<std::string> run_ids;
  for (const auto& r : *runs) run_ids.push_back(r.id + "=" + json::to_string(r.summary));
  // Newest start first, with the run that has none at the end. Broken JSON turns into null without
  // dropping the row or failing the list, and the array comes back as it is, not forced into an
  // object.
  EXPECT_THAT(run_ids, ElementsAre("late=[1,2]", "early=null", "unstarted={}"));
  auto findings = list_bp_finding_rows(file.db, "/p");
  ASSERT_THAT(findings, IsOk());
  std::vector<std::string> finding_ids;
  for (const auto& f : *findings) finding_ids.push_back(f.id);
  // Severity has its own ranking, not the alphabet: "critical" lands after "low". Within "high"
  // the finding seen last comes first.
  EXPECT_THAT(finding_ids, ElementsAre("blocking", "high-new", "high-old", "low", "critical"));
  // An unknown project gives an empty list, not an error.
  auto none = list_bp_run_rows(file.db, "/none");
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace qz::storage
