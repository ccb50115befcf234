/*
 * Inserts run rows directly into a real main database in a temporary folder and checks which of
 * them the recovery listing returns. One test covers the status filter, the order and the project
 * match; the other pins the JSON text of a listed run.
 */
#include "orchestration/store/run_listing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::IsOk;

class NonterminalRuns : public ::testing::Test {
 protected:
  NonterminalRuns() {
    auto opened = storage::open_main_database((dir_.path() / "quillarbor.db").string());
    EXPECT_TRUE(opened.has_value());
    db_ = std::make_unique<storage::Database>(std::move(*opened));
    std::filesystem::create_directory(project());
  }
  std::filesystem::path project() const { return dir_.path() / "project"; }

  // Path and key are set separately so that a test can make just one of them match. A failed
  // insert is reported here, but the assertion returns from this helper only and the test goes on.
  void run(const std::string& id, const std::string& status, const std::string& path,
           const std::optional<std::string>& key, std::int64_t updated_at) {
    auto inserted = db_->with_connection([&](storage::Connection& c) -> Result<void> {
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(
              c,
              "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, "
              "created_at, updated_at) VALUES (?1, ?2, ?3, 'ship it', '{\"nodes\":[1]}', ?4, 5, ?5)",
              id, path, key, status, updated_at),
          "seed: "));
      return {};
    });
    ASSERT_TRUE(inserted.has_value()) << inserted.error().display();
  }

  // A listing error is recorded as a failure and then read as an empty list, so the caller can
  // still compare ids.
  std::vector<std::string> ids(const std::optional<std::string>& project_path) {
    auto runs = list_recovery_runs(*db_, project_path);
    EXPECT_THAT(runs, IsOk());
    std::vector<std::string> listed;
    for (const auto& r : runs.value_or(std::vector<OrchestrationRun>{})) listed.push_back(r.id);
    return listed;
  }

  ::qz::testing::ScopedTempDir dir_;
  // Declared after the temporary folder, so it is destroyed first and the database is closed
  // before its folder goes.
  std::unique_ptr<storage::Database> db_;
};

// Terminal runs are left out; the newest update comes first; a project
// matches by its canonical key or by the path as stored.
TEST_F(NonterminalRuns, FiltersByStatusAndProject) {
  const auto canonical = std::filesystem::canonical(project()).string();
  // These three carry the newest update times and match the project by path and key, so only their
  // status can keep them out.
  run("done", "succeeded", canonical, canonical, 50);
  run("failed", "failed", canonical, canonical, 51);
  run("cancelled", "cancelled", canonical, canonical, 52);
  EXPECT_TRUE(ids(canonical).empty());

  // The stored path differs from the project folder, leaving the key as the only match. The next
  // run is the reverse: its path is searched for and its key matches nothing.
  run("by-key", "running", "/elsewhere/alias", canonical, 10);
  run("by-path", "paused", "/literal/path", std::string("key-of-literal"), 30);
  run("other", "awaiting_approval", "/other", std::string("/other"), 20);
  // Update times 30, 20 and 10 give this order, which differs from the order of insertion.
  EXPECT_THAT(ids(std::nullopt), ::testing::ElementsAre("by-path", "other", "by-key"));
  // A path with a "." component still finds the runs stored under its canonical key.
  EXPECT_THAT(ids((project() / ".").string()), ::testing::ElementsAre("by-key"));
  // Blanks around the path are trimmed before it is compared with the stored one.
  EXPECT_THAT(ids(std::string("  /literal/path ")), ::testing::ElementsAre("by-path"));
}

TEST_F(NonterminalRuns, WireFormKeepsNullsAndEmbedsJson) {
  run("r1", "waiting_user", "/p", std::string("/p"), 7);
  auto runs = list_recovery_runs(*db_, std::nullopt);
  ASSERT_THAT(runs, IsOk());
  ASSERT_EQ(runs->size(), 1u);
  // Comparing the whole text also pins the key order, the explicit nulls and the absence of the
  // project key. The plan appears as a JSON object, not as a quoted string.
  EXPECT_EQ(json::encode_text((*runs)[0]),
            R"({"id":"r1","definitionId":null,"definitionVersion":null,"projectPath":"/p","objective":"ship it",)"
            R"("specification":"","plan":{"nodes":[1]},"policy":{},"budget":{},"baseSha":null,)"
            R"("status":"waiting_user","lastEventSeq":0,"errorMessage":null,"createdAt":5,"updatedAt":7,)"
            R"("startedAt":null,"finishedAt":null})");
}

}  // namespace
}  // namespace qz::orchestration
