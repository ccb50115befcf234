// Monitor configuration rows.
#include "monitor/store/monitor_configs.hpp"

#include "support/records_file.hpp"

namespace qz::monitor {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::db_error;
using ::testing::ElementsAre;
using ::qz::testing::RecordsFile;

// Both timestamps start from the one created value, so a later upsert with another value shows
// which of them is overwritten.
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
  // A project that was never configured is a successful lookup with no value, so callers can tell
  // it from a database error.
  EXPECT_THAT(get_monitor_config(file.db, "/p"), HasValue(std::nullopt));
  // U+3000 is the ideographic space, so the emptiness check has to treat Unicode blanks, not just
  // ASCII ones, as empty.
  EXPECT_THAT(upsert_monitor_config(file.db, config_of(" \u3000")),
              HasError(db_error("Monitor config project_path must not be empty")));
  EXPECT_THAT(upsert_monitor_source(file.db, source("", "/p", "prod", 1)),
              HasError(db_error("Monitor source requires id and project_path")));
  ASSERT_THAT(upsert_monitor_config(file.db, config_of("/p", 1, 1)), IsOk());
  // Created 9 and updated 2 both differ from the stored 1 and 1. After the upsert the row reads 1
  // and 2: the first creation time survives while the rest is replaced.
  MonitorConfig changed = config_of("/p", 9, 2);
  changed.triage_model = "m";
  changed.auto_investigate = true;
  ASSERT_THAT(upsert_monitor_config(file.db, changed), IsOk());
  ASSERT_THAT(upsert_monitor_config(file.db, config_of("/a", 1)), IsOk());
  // A reference of one blank still counts as a secret: s2 is listed with has_secret set, which the
  // id list below shows as an asterisk.
  MonitorSource secret = source("s2", "/p", "dev", 5);
  secret.secret_ref = " ";
  for (const auto& s :
       {source("s1", "/p", "prod", 1), secret, source("s3", "/p", "dev", 3), source("moved", "/a", "prod", 1)}) {
    ASSERT_THAT(upsert_monitor_source(file.db, s), IsOk());
  }
  // Upserting a known id under another project moves the source instead of adding a second one.
  // That is why /a has no sources left further down.
  ASSERT_THAT(upsert_monitor_source(file.db, source("moved", "/p", "prod", 99)), IsOk());
  auto config = get_monitor_config(file.db, "/p");
  ASSERT_THAT(config, IsOk());
  ASSERT_TRUE(config->has_value());
  EXPECT_EQ((*config)->config.created_at, 1);
  EXPECT_EQ((*config)->config.updated_at, 2);
  EXPECT_TRUE((*config)->config.auto_investigate);
  std::vector<std::string> ids;
  for (const auto& s : (*config)->sources) ids.push_back(s.id + (s.has_secret ? "*" : ""));
  // Sources come by environment and then by creation time: dev before prod, and within dev s3 (3)
  // before s2 (5), although s2 was inserted first.
  EXPECT_THAT(ids, ElementsAre("s3", "s2*", "s1", "moved"));
  auto all = list_all_monitor_configs(file.db);
  ASSERT_THAT(all, IsOk());
  ASSERT_EQ(all->size(), 2U);
  EXPECT_EQ((*all)[0].config.project_path, "/a");
  EXPECT_TRUE((*all)[0].sources.empty());

  // Key 'b' goes in before the empty key, yet the empty one is listed first, so the order comes
  // from item_key and not from insertion. The mark of 'other' belongs to a source that has no row.
  file.sql(
      "INSERT INTO monitor_watermarks (source_id, item_key, byte_offset, updated_at) VALUES "
      "('s1', 'b', 10, 1), ('s1', '', 5, 1), ('other', '', 1, 1)");
  auto marks = list_monitor_watermarks(file.db, "s1");
  ASSERT_THAT(marks, IsOk());
  ASSERT_EQ(marks->size(), 2U);
  EXPECT_EQ((*marks)[0].item_key, "");

  ASSERT_THAT(delete_monitor_source(file.db, "s3"), IsOk());
  // Deleting the configuration takes its remaining sources and their watermarks along. Only /a and
  // the unrelated mark of 'other' may survive.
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
  // RAISE(ABORT) makes the guarded DELETE fail with the text 'kept', which stands in for a
  // database failure halfway through. TEMP triggers exist only for the connection that created
  // them.
  file.sql(
      "INSERT INTO monitor_watermarks (source_id, item_key, updated_at) VALUES ('s1', '', 1);"
      "CREATE TEMP TRIGGER keep_config BEFORE DELETE ON monitor_configs BEGIN SELECT RAISE(ABORT, 'kept'); END;"
      "CREATE TEMP TRIGGER keep_source BEFORE DELETE ON monitor_sources BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  // The message names the sources step, not the configuration's own, although both tables are
  // guarded.
  EXPECT_THAT(delete_monitor_config(file.db, "/p"), HasError(db_error("Delete monitor sources: kept")));
  EXPECT_THAT(delete_monitor_source(file.db, "s1"), HasError(db_error("Delete monitor_source: kept")));
  // No trigger guards the watermarks, so this is the row that would be lost if a refused deletion
  // kept part of its work.
  EXPECT_THAT(file.rows("SELECT source_id FROM monitor_watermarks"), ElementsAre("s1"));
  EXPECT_THAT(file.rows("SELECT id FROM monitor_sources"), ElementsAre("s1"));
}

}  // namespace
}  // namespace qz::monitor
