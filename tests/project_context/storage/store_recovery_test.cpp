/*
 * Opens, repairs and deletes project stores on a real disk, inside a temporary folder that an
 * environment variable makes the data root. The tests lay out files first (a damaged database, a
 * journal, a staged rebuild), then call open_default_store and compare its notes with what is on
 * disk and in the tables. Connections are scoped on purpose: a file is closed or a lock released
 * before the next step needs it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "project_context/storage/store_database.hpp"
#include "project_context/storage/store_deletion.hpp"
#include "project_context/storage/store_recovery.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

constexpr const char* kKey = "abcdef0123";

// Only the id varies, so two lines with the same id are the same observation.
std::string observation_line(const std::string& id) {
  return R"({"id":")" + id +
         R"(","projectKey":"p","workspaceKey":"w","agentId":"a","sessionId":"s","taskOutcome":"done","claim":{"id":"c","claimText":"t","claimType":"fact"},"branch":null,"head":null,"recordedAt":"2026-01-01T00:00:00.000Z","schemaVersion":4})";
}

// The data member takes its value from dir, so dir has to stay declared before it.
class StoreRecoveryTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir.path() / "project-context" / "v1" / kKey; }
  std::filesystem::path database() const { return folder() / "project-context.sqlite3"; }
  std::vector<std::string> diagnostics_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing diagnostics folder gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder() / "diagnostics", ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  testing::ScopedTempDir dir;
  testing::ScopedEnv data{"QUILLARBOR_APP_DATA_DIR", dir.path().string()};
};

TEST_F(StoreRecoveryTest, StorePathNeedsAHexKey) {
  // Upper-case hex digits are accepted and the folder name keeps their case.
  EXPECT_EQ(context_store_path("ABCDEF"), dir.path() / "project-context" / "v1" / "ABCDEF");
  EXPECT_EQ(context_store_path("ab-cd"), std::nullopt);
  EXPECT_EQ(context_store_path(""), std::nullopt);
  EXPECT_EQ(context_store_path("   "), std::nullopt);
}

// A zero-length or garbage store is put aside, a fresh one takes its place
// and the journal's usable observations come back.
TEST_F(StoreRecoveryTest, DamagedStoreIsQuarantinedAndTheJournalReplayed) {
  for (const std::string& content : {std::string(), std::string(3000, 'z')}) {
    SCOPED_TRACE(content.size());
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    // The unnamed stream is closed at the end of the statement, so the bytes are on file before
    // the store is opened.
    std::ofstream(database()) << content;
    std::ofstream(folder() / "observations.jsonl")
        << observation_line("o1") << "\n{not json}\n" << observation_line("o2") << "\n" << observation_line("o1")
        << "\n";
    auto store = open_default_store(kKey);
    ASSERT_TRUE(store.has_value()) << store.error().display();
    if (content.empty()) {
      // SQLite takes an empty file for a new database: nothing to repair.
      EXPECT_THAT((*store)->notes(), ElementsAre());
      continue;
    }
    ASSERT_THAT((*store)->notes(), SizeIs(2));
    EXPECT_THAT((*store)->notes()[0],
                MatchesRegex("[0-9T:.-]+Z quarantined project-context.sqlite3: project context data is corrupt: .*"));
    // The journal has four lines. The three that parse are counted as replayed, the repeated o1
    // included; the line that is not JSON is not even counted as unusable. The table then holds 2
    // rows, because o1 is stored once.
    EXPECT_THAT((*store)->notes()[1], EndsWith(" replayed 3 observations from the journal (0 unusable)"));
    EXPECT_THAT(diagnostics_files(), ElementsAre(MatchesRegex("corrupt-[0-9]{8}T[0-9]{9}Z-project-context.sqlite3")));
    auto connection = (*store)->lock();
    EXPECT_EQ(connection->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_observations")->value(), 2);
    EXPECT_EQ(read_project_key(*connection), kKey);
  }
}

// An open failure that is not damage (here: the store path is a folder) is
// returned with nothing moved, so the next open can retry.
TEST_F(StoreRecoveryTest, OtherOpenFailuresLeaveTheFileAlone) {
  std::filesystem::create_directories(database());
  auto store = open_default_store(kKey);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), ProjectContextErrorKind::kStorage);
  EXPECT_TRUE(std::filesystem::is_directory(database()));
  EXPECT_FALSE(std::filesystem::exists(folder() / "diagnostics"));
}

// A valid staged rebuild replaces the live file, whose old log goes only
// after the new file is in place; an invalid one is discarded.
TEST_F(StoreRecoveryTest, StagedRebuildIsActivatedOrDiscarded) {
  {
    // The block closes the staged database before open_default_store has to move it into place.
    auto staged = open_context_store_connection((folder() / "project-context.rebuilt.sqlite3").string());
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(write_project_key(*staged, "rebuilt").has_value());
  }
  // There is no live database here, only leftovers of its log. Reading "rebuilt" below shows that
  // the staged content is what was opened, undisturbed by them.
  std::ofstream(database().string() + "-wal") << "stale log";
  std::ofstream(database().string() + "-shm") << "stale index";
  auto store = open_default_store(kKey);
  ASSERT_TRUE(store.has_value());
  ASSERT_THAT((*store)->notes(), SizeIs(1));
  EXPECT_THAT((*store)->notes()[0], EndsWith(" activated a rebuilt index"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "project-context.rebuilt.sqlite3"));
  {
    // The lock must be given back before the store is released below.
    auto connection = (*store)->lock();
    EXPECT_EQ(read_project_key(*connection), "rebuilt");
  }
  // Drops this test's hold on the first store, so that the second open starts from the files
  // alone.
  store->reset();

  // These 1000 bytes are no SQLite database, so the staged file is thrown away and the live one,
  // still keyed "rebuilt", stays in use.
  std::ofstream(folder() / "project-context.rebuilt.sqlite3") << std::string(1000, 'q');
  auto reopened = open_default_store(kKey);
  ASSERT_TRUE(reopened.has_value());
  ASSERT_THAT((*reopened)->notes(), SizeIs(1));
  EXPECT_THAT((*reopened)->notes()[0], EndsWith(" discarded an invalid staged rebuild"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "project-context.rebuilt.sqlite3"));
  auto connection = (*reopened)->lock();
  EXPECT_EQ(read_project_key(*connection), "rebuilt");
}

TEST_F(StoreRecoveryTest, DeletionRemovesOnlyThisProjectsFolder) {
  std::filesystem::create_directories(folder() / "diagnostics");
  std::ofstream(folder() / "observations.jsonl") << "x";
  // Differs from kKey only in its last digit, so a deletion that matched by prefix or cleared the
  // parent folder would be noticed.
  const auto sibling = dir.path() / "project-context" / "v1" / "abcdef0124";
  std::filesystem::create_directories(sibling);
  auto deleted = delete_scope_store(kKey);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(deleted->removed);
  EXPECT_EQ(deleted->path, folder().string());
  EXPECT_FALSE(std::filesystem::exists(folder()));
  EXPECT_TRUE(std::filesystem::exists(sibling));
  // Deleting again succeeds and reports removed even though the folder is already gone: the flag
  // does not tell whether anything was there.
  auto again = delete_scope_store(kKey);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->removed);
  // A key that is not hex yields no store path, so the call ends in an error instead of a
  // deletion.
  auto refused = delete_scope_store("../x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "project context received an invalid path: project key does not resolve to a store path");
}

}  // namespace
}  // namespace qz::project_context
