/*
 * Follows the saving of a project's monitor settings from validation to storage. One save touches
 * three places: the config and source rows, the scheduled job, and a secret file kept apart from
 * the database. The secret file is read before the rows commit and written after, and the tests
 * provoke a failure on either side of that commit. The fixture gives each test its own folder and
 * database, so a test sees only what it saved itself.
 */
#include "monitor/monitor_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "monitor/monitor_secrets.hpp"
#include "scheduler/store/scheduled_jobs.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"

namespace qz::monitor {
namespace {

// Passes validation as it stands and carries no secret, so a test needs to set only the field it
// is about.
MonitorSourceInput file_source(std::string id) {
  MonitorSourceInput source;
  source.id = std::move(id);
  source.environment = "prod";
  source.source_type = "file";
  source.label = "App";
  source.config_json = R"({"globs":["logs/*.log"]})";
  return source;
}

// Fields not set here keep their defaults, such as the schedule time that the job test reads back
// as 03:00.
MonitorSaveRequest request(std::string project, std::vector<MonitorSourceInput> sources = {}) {
  MonitorSaveRequest req;
  req.config.project_path = std::move(project);
  req.sources = std::move(sources);
  return req;
}

TEST(MonitorConfigValidation, RefusesTheFirstBrokenRule) {
  // Each case changes a fresh valid request, so cases cannot affect one another. Validation
  // returns an error or nothing, and nothing is turned into "ok" for the comparison.
  const auto with = [](auto change) {
    auto req = request("/p", {file_source("s1")});
    change(req);
    return validate_monitor_config(req).value_or("ok");
  };
  // The edges of the time format are fixed here: "7:30" fails for want of a second character
  // before the colon, "+7:30" is accepted, and "-7:30" and "24:00" are refused. Error patterns
  // need only be a JSON array; its entries are not checked for being text, so [1,2] passes.
  const struct {
    std::string expected;
    std::function<void(MonitorSaveRequest&)> change;
  } cases[] = {
      {"ok", [](auto&) {}},
      {"ok", [](auto& r) { r.config.schedule_time = "23:59"; }},
      {"ok", [](auto& r) { r.sources[0].config_json = " null "; }},
      {"ok", [](auto& r) { r.sources[0].error_patterns = "[1,2]"; }},
      {"projectPath: must not be empty", [](auto& r) { r.config.project_path = "   "; }},
      {"ok", [](auto& r) { r.config.schedule_time = "+7:30"; }},
      {"scheduleTime: must be HH:MM, got \"-7:30\"", [](auto& r) { r.config.schedule_time = "-7:30"; }},
      {"scheduleTime: must be HH:MM, got \" 7:30\"", [](auto& r) { r.config.schedule_time = " 7:30"; }},
      {"scheduleTime: must be HH:MM, got \"24:00\"", [](auto& r) { r.config.schedule_time = "24:00"; }},
      {"scheduleTime: must be HH:MM, got \"7:30\"", [](auto& r) { r.config.schedule_time = "7:30"; }},
      {"source.id: must not be empty", [](auto& r) { r.sources[0].id = " "; }},
      {"environment: must be one of dev|staging|prod, got \"Prod\"",
       [](auto& r) { r.sources[0].environment = "Prod"; }},
      {"sourceType: must be one of file|render|command, got \"Render\"",
       [](auto& r) { r.sources[0].source_type = "Render"; }},
      {"configJson: not valid JSON for source \"s1\"", [](auto& r) { r.sources[0].config_json = "{"; }},
      {"errorPatterns: must be a JSON array for source \"s1\"", [](auto& r) { r.sources[0].error_patterns = "{}"; }},
      {"scheduleTime: must be HH:MM, got \"x\"",
       [](auto& r) {
         // Two rules are broken at once. The schedule is checked before the sources, so its
         // message is the one returned.
         r.config.schedule_time = "x";
         r.sources[0].environment = "bad";
       }},
  };
  for (const auto& c : cases) EXPECT_EQ(with(c.change), c.expected);
}

class MonitorConfigSave : public ::testing::Test {
 protected:
  // Has to be declared first, because store and data_env are built from its path. Members are
  // destroyed in reverse order, so the folder also outlives the other three.
  testing::ScopedTempDir data;
  testing::SessionDatabase db;
  std::filesystem::path store = data.path() / kMonitorSecretsFileName;
  testing::ScopedEnv data_env{"QUILLARBOR_APP_DATA_DIR", data.path().string()};

  MonitorConfigWithSources save(const MonitorSaveRequest& req, std::int64_t now = 100) {
    auto saved = save_monitor_config(*db.database(), store, req, now);
    EXPECT_TRUE(saved.has_value()) << saved.error();
    // After a failed save, which the check above has already recorded, the caller gets a default
    // value and the test goes on without an exception.
    return saved.value_or(MonitorConfigWithSources{});
  }
};

TEST_F(MonitorConfigSave, KeepsRowsJobAndSealedSecretsTogether) {
  auto secret = file_source("s1");
  secret.secret_plain = "key-1";
  auto saved = save(request("/work/shop", {secret, file_source("s2")}));
  ASSERT_EQ(saved.sources.size(), 2u);
  EXPECT_TRUE(saved.sources[0].has_secret);
  // The reference is "monitor-source-" plus the source id, and the same text is the key in the
  // secret file.
  EXPECT_EQ(saved.sources[0].secret_ref, "monitor-source-s1");
  EXPECT_EQ(saved.config.created_at, 100);
  // The word struct is needed, because the function stat hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(::stat(store.c_str(), &info), 0);
  // The mask strips the file type bits. What remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto secrets = load_monitor_secrets(store);
  EXPECT_EQ(open_monitor_secret(secrets, "monitor-source-s1"), "key-1");

  // The job id holds the full project path while the job name takes only its last part, so two
  // projects in folders called shop share a name but not a job.
  auto job = scheduler::find_scheduled_job_row(*db.database(), "monitor::/work/shop");
  // Two layers are checked: the query may fail, and a query that works may find no row.
  ASSERT_TRUE(job.has_value() && job->has_value());
  EXPECT_EQ((*job)->name, "Monitor: shop");
  EXPECT_EQ((*job)->job_type, "monitor");
  EXPECT_EQ((*job)->time_of_day, "03:00");

  // Saved again without the secret text: the secret stays; s2 left the list.
  auto again = save(request("/work/shop", {file_source("s1")}), 200);
  ASSERT_EQ(again.sources.size(), 1u);
  EXPECT_TRUE(again.sources[0].has_secret);
  // The first save's time stays through later saves; only updated_at moves.
  EXPECT_EQ(again.config.created_at, 100);
  EXPECT_EQ(again.config.updated_at, 200);

  auto cleared = file_source("s1");
  // Here secret_plain is set, where the save before left it unset, and the outcome differs: the
  // source loses its secret and the store ends up empty.
  cleared.secret_plain = "";
  EXPECT_FALSE(save(request("/work/shop", {cleared})).sources[0].has_secret);
  EXPECT_TRUE(load_monitor_secrets(store).empty());

  ASSERT_TRUE(remove_monitor_config(*db.database(), store, "/work/shop").has_value());
  job = scheduler::find_scheduled_job_row(*db.database(), "monitor::/work/shop");
  EXPECT_FALSE(job.has_value() && job->has_value());
}

TEST_F(MonitorConfigSave, MovesASourceOfAnotherProjectToTheSavedOne) {
  save(request("/a", {file_source("shared"), file_source("own")}));
  // A source id belongs to one project at a time, so saving it under /b moves the row there
  // instead of adding a second one. The other source of /a is left alone.
  auto moved = save(request("/b", {file_source("shared")}));
  ASSERT_EQ(moved.sources.size(), 1u);
  EXPECT_EQ(moved.sources[0].project_path, "/b");
  auto a = monitor::get_monitor_config(*db.database(), "/a");
  ASSERT_TRUE(a.has_value() && a->has_value());
  ASSERT_EQ((*a)->sources.size(), 1u);
  EXPECT_EQ((*a)->sources[0].id, "own");
}

TEST_F(MonitorConfigSave, ADamagedSecretStoreIsNeverOverwritten) {
  auto secret = file_source("s1");
  secret.secret_plain = "key-1";
  save(request("/p", {secret}));
  // JSON that breaks off after the key, so the store can be opened but not parsed.
  const std::string damaged = "{\"monitor-source-s1\": ";
  std::ofstream(store, std::ios::trunc) << damaged;
  // The request brings no secret, and the save is still refused: a store rebuilt from a failed
  // read would lose key-1.
  auto refused = save_monitor_config(*db.database(), store, request("/p", {file_source("s1")}), 100);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("read secret store: ")) << refused.error();
  std::ifstream in(store);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  EXPECT_TRUE(load_monitor_secrets(store).empty());  // the scan reads it as empty

  // Not readable at all (a folder in its place) is refused the same way.
  std::filesystem::remove(store);
  std::filesystem::create_directory(store);
  refused = save_monitor_config(*db.database(), store, request("/p", {file_source("s1")}), 100);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("read secret store: ")) << refused.error();
}

// The secret file is written after the rows commit. When that write never
// happens (the process dies in between; here its folder is missing, which
// the read before the commit takes for an empty store) the rows stand, no
// secret is stored, and saving the secret again mends it.
TEST_F(MonitorConfigSave, RowsCommittedBeforeALostSecretWriteTakeTheSecretAgain) {
  const std::filesystem::path lost = data.path() / "not-yet" / kMonitorSecretsFileName;
  auto secret = file_source("s1");
  secret.secret_plain = "key-1";
  auto failed = save_monitor_config(*db.database(), lost, request("/p", {secret}), 100);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("write secret store: ")) << failed.error();
  auto stored = monitor::get_monitor_config(*db.database(), "/p");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  ASSERT_EQ((*stored)->sources.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(lost));
  EXPECT_EQ(open_monitor_secret(load_monitor_secrets(lost), (*stored)->sources[0].secret_ref), std::nullopt);

  std::filesystem::create_directories(lost.parent_path());
  // The rows left by the failed attempt do not stand in the way: the same request is saved over
  // them, and this time the secret reaches the file.
  auto mended = save_monitor_config(*db.database(), lost, request("/p", {secret}), 200);
  ASSERT_TRUE(mended.has_value()) << mended.error();
  EXPECT_TRUE(mended->sources[0].has_secret);
  EXPECT_EQ(open_monitor_secret(load_monitor_secrets(lost), "monitor-source-s1"), "key-1");
}

}  // namespace
}  // namespace qz::monitor
