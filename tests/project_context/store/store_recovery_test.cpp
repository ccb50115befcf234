/*
 * Checks how a project's store recovers, is rebuilt and is deleted, working on real files in a
 * temporary data folder. Calls that receive only a project key find that folder through an
 * environment variable set by the fixture. Opening the default store first deals with a staged
 * rebuild or a damaged file, and may refill a fresh store from the observation journal; what it
 * did is read from notes(). A rebuild is written to a second file beside the live one and takes
 * its place at a later activation, so the tests release the live store before that step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/log/capture_logs.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "project_context/store/observation_journal.hpp"
#include "project_context/store/store_database.hpp"
#include "project_context/store/store_integrity.hpp"
#include "project_context/store/store_deletion.hpp"
#include "project_context/store/store_recovery.hpp"
#include "support/immutable_file.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

// The key names a folder and is accepted only when it consists of hex digits, so this one keeps to
// them.
constexpr const char* kKey = "abcdef0123";

// Only the id and the text vary. Claim type and paths stay fixed because, together with the text,
// they enter the dedupe hash that the rebuild test recomputes.
AgentObservation journal_record(const std::string& id, std::string text = "t") {
  AgentObservation record;
  record.id = id;
  record.project_key = "p";
  record.workspace_key = "w";
  record.claim.id = "c-" + id;
  record.claim.claim_text = std::move(text);
  record.claim.claim_type = ClaimType::kLandmine;
  record.claim.scope.paths = {"src/a.rs", "src/b.rs"};
  return record;
}

std::string observation_line(const std::string& id) { return *encode_journal_line(journal_record(id)); }

class StoreRecoveryTest : public ::testing::Test {
 protected:
  // This repeats the layout that context_store_path gives: the data folder, then
  // "project-context", "v1" and the key.
  std::filesystem::path folder() const { return dir.path() / "project-context" / "v1" / kKey; }
  std::filesystem::path database() const { return folder() / "project-context.sqlite3"; }
  std::vector<std::string> diagnostics_files() const {
    std::vector<std::string> names;
    // With an error code the iterator does not throw for a missing folder but starts at its end,
    // so no diagnostics folder reads as an empty list.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder() / "diagnostics", ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  testing::ScopedTempDir dir;
  // Members are initialised in the order they are declared, and this one reads dir.path(), so it
  // has to stay below dir.
  testing::ScopedEnv data{"QUILLARBOR_APP_DATA_DIR", dir.path().string()};
};

TEST_F(StoreRecoveryTest, StorePathNeedsAHexKey) {
  // Upper-case hex digits are accepted and kept as written in the folder name. A hyphen, an empty
  // key and a key of blanks give no path at all.
  EXPECT_EQ(context_store_path("ABCDEF"), dir.path() / "project-context" / "v1" / "ABCDEF");
  EXPECT_EQ(context_store_path("ab-cd"), std::nullopt);
  EXPECT_EQ(context_store_path(""), std::nullopt);
  EXPECT_EQ(context_store_path("   "), std::nullopt);
}

// A zero-length or garbage store is put aside, a fresh one takes its place
// and the journal's usable observations come back.
TEST_F(StoreRecoveryTest, DamagedStoreIsQuarantinedAndTheJournalReplayed) {
  // SQLite takes a zero-length file for a new, empty database and reports no error. That damage
  // therefore has to be noticed by the store's own checks, unlike the 3000 bytes that are no
  // database.
  for (const std::string& content : {std::string(), std::string(3000, 'z')}) {
    SCOPED_TRACE(content.size());
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    std::ofstream(database()) << content;
    // The journal holds o1, a broken line, o2 and o1 again. Three lines are replayed, the broken
    // one is not even counted as unusable, and the repeated o1 adds no row, which leaves two
    // observations in the table.
    std::ofstream(folder() / "observations.jsonl")
        << observation_line("o1") << "\n{not json}\n" << observation_line("o2") << "\n" << observation_line("o1")
        << "\n";
    auto store = open_default_store(kKey);
    ASSERT_TRUE(store.has_value()) << store.error().display();
    ASSERT_THAT((*store)->notes(), SizeIs(2));
    EXPECT_THAT((*store)->notes()[0],
                MatchesRegex("[0-9T:.-]+Z quarantined project-context.sqlite3: project context data is corrupt: .*"));
    EXPECT_THAT((*store)->notes()[1], EndsWith(" replayed 3 observations from the journal (0 unusable)"));
    // Exactly one file is expected because the whole folder, diagnostics included, is deleted at
    // the start of each pass.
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
  // The diagnostics folder is where damaged files are put, so its absence shows that no quarantine
  // was begun.
  EXPECT_FALSE(std::filesystem::exists(folder() / "diagnostics"));
}

// A valid staged rebuild replaces the live file, whose old log goes only
// after the new file is in place; an invalid one is discarded.
TEST_F(StoreRecoveryTest, StagedRebuildIsActivatedOrDiscarded) {
  {
    // The staged file carries the stamp "rebuilt" and not kKey, so a later read of the stamp tells
    // which file became the live one. Opening with kKey leaves an existing stamp as it is.
    auto staged = open_context_store_connection((folder() / "project-context.rebuilt.sqlite3").string());
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(write_project_key(*staged, "rebuilt").has_value());
  }
  // SQLite finds a log by the database's file name. If these leftovers stayed beside the activated
  // file, they would be taken for its own log.
  std::ofstream(database().string() + "-wal") << "stale log";
  std::ofstream(database().string() + "-shm") << "stale index";
  auto store = open_default_store(kKey);
  ASSERT_TRUE(store.has_value());
  ASSERT_THAT((*store)->notes(), SizeIs(1));
  EXPECT_THAT((*store)->notes()[0], EndsWith(" activated a rebuilt index"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "project-context.rebuilt.sqlite3"));
  {
    auto connection = (*store)->lock();
    EXPECT_EQ(read_project_key(*connection), "rebuilt");
  }
  // This lets go of the store before the next staged file is written and the same path is opened
  // again.
  store->reset();

  // These bytes are no database, so the staged file is deleted and the live store stays. The stamp
  // still reads "rebuilt" afterwards.
  std::ofstream(folder() / "project-context.rebuilt.sqlite3") << std::string(1000, 'q');
  auto reopened = open_default_store(kKey);
  ASSERT_TRUE(reopened.has_value());
  ASSERT_THAT((*reopened)->notes(), SizeIs(1));
  EXPECT_THAT((*reopened)->notes()[0], EndsWith(" discarded an invalid staged rebuild"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "project-context.rebuilt.sqlite3"));
  auto connection = (*reopened)->lock();
  EXPECT_EQ(read_project_key(*connection), "rebuilt");
}

// A rebuild keeps the live store's stamp and the journal's observations and
// nothing else; replaying again inserts nothing new.
TEST_F(StoreRecoveryTest, RebuildImportKeepsTheStampAndTheJournal) {
  auto live = open_default_store(kKey);
  ASSERT_TRUE(live.has_value());
  // A file row belongs to the index and not to the journal. It is planted here to show that the
  // rebuild does not carry it over.
  ASSERT_TRUE((*live)->lock()->execute("INSERT INTO pc_files (project_key, workspace_key, path, content_hash, size, "
                                       "mtime_ms) VALUES ('p', 'w', 'a', 'h', 1, 1)")
                  .has_value());
  // The blanks around the text matter: the stored claim keeps them, while the dedupe hash is taken
  // from the trimmed text.
  ASSERT_TRUE(append_observation(folder() / "observations.jsonl", journal_record("o1", "  spaced  ")).has_value());
  ASSERT_TRUE(append_observation(folder() / "observations.jsonl", journal_record("o2")).has_value());
  // The capture has to exist before the import, or the message would be logged unseen.
  log::testing::CaptureLogs logs(log::Level::kDebug);
  ASSERT_TRUE(import_rebuilt_store(folder(), **live).has_value());
  EXPECT_TRUE(logs.contains(log::Level::kDebug, "project context rebuild imported 2 observations (0 unusable)"));
  {
    auto staged = open_context_store_connection((folder() / "project-context.rebuilt.sqlite3").string());
    ASSERT_TRUE(staged.has_value());
    EXPECT_EQ(read_project_key(*staged), kKey);
    EXPECT_EQ(staged->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_files")->value(), 0);
    EXPECT_EQ(staged->query_value<std::string>("SELECT claim_text || '|' || claim_type || '|' || status FROM "
                                               "pc_observations WHERE id = 'o1'")
                  ->value(),
              "  spaced  |landmine|provisional");
    // The hash is the trimmed text's: equal to the same claim without the blanks.
    const std::string expected = crypto::sha256_hex(std::string("spaced\0landmine\0src/a.rs,src/b.rs", 33));
    // The hashed text joins its parts with zero bytes, so its length is given explicitly;
    // otherwise the string would end at the first zero. The sum is 6 for "spaced", 1, 8 for
    // "landmine", 1 and 17 for the two paths with their comma, which makes 33.
    EXPECT_EQ(staged->query_value<std::string>("SELECT dedupe_hash FROM pc_observations WHERE id = 'o1'")->value(),
              expected);
    // The replayed number counts usable lines and not new rows: it is 2 again while the table
    // keeps its two observations.
    const auto again = replay_journal_observations(*staged, folder() / "observations.jsonl");
    EXPECT_EQ(again.replayed, 2u);
    EXPECT_EQ(staged->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_observations")->value(), 2);
  }
  // The live store is released before its file is replaced.
  live->reset();
  // The first call moves the staged file into place and returns true. The second finds nothing
  // staged and returns false.
  ASSERT_TRUE(run_rebuild_activation(folder()));
  EXPECT_FALSE(run_rebuild_activation(folder()));
  auto reopened = open_default_store(kKey);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ((*reopened)->lock()->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_files")->value(), 0);
}

// A live store without a stamp gives an unstamped rebuild; a failed check
// leaves no staged file.
TEST_F(StoreRecoveryTest, RebuildImportChecksTheIdentity) {
  // A store opened under a root given directly carries no project key, whereas open_default_store
  // writes one. The rebuild copies that absence and does not make up a stamp.
  auto live = open_store_under_root(dir.path() / "project-context" / "v1", kKey);
  ASSERT_TRUE(live.has_value());
  ASSERT_TRUE(import_rebuilt_store(folder(), **live).has_value());
  {
    auto staged = open_context_store_connection((folder() / "project-context.rebuilt.sqlite3").string());
    EXPECT_EQ(read_project_key(*staged), std::nullopt);
  }
  // A rebuilt file that cannot be created (its path is a folder) fails and is not left behind as a file.
  std::filesystem::remove(folder() / "project-context.rebuilt.sqlite3");
  // The child folder makes the blocking folder non-empty, so a plain remove of that path cannot
  // clear the way for the new file.
  std::filesystem::create_directories(folder() / "project-context.rebuilt.sqlite3" / "x");
  EXPECT_FALSE(import_rebuilt_store(folder(), **live).has_value());
  EXPECT_FALSE(std::filesystem::is_regular_file(folder() / "project-context.rebuilt.sqlite3"));
}

TEST_F(StoreRecoveryTest, DeletionRemovesOnlyThisProjectsFolder) {
  std::filesystem::create_directories(folder() / "diagnostics");
  std::ofstream(folder() / "observations.jsonl") << "x";
  // The sibling's key differs from kKey in its last digit only, so a removal that matched by
  // prefix or took the parent folder would show.
  const auto sibling = dir.path() / "project-context" / "v1" / "abcdef0124";
  std::filesystem::create_directories(sibling);
  auto deleted = delete_scope_store(kKey);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(deleted->removed);
  EXPECT_EQ(deleted->path, folder().string());
  EXPECT_FALSE(std::filesystem::exists(folder()));
  EXPECT_TRUE(std::filesystem::exists(sibling));
  // Deleting a store that is already gone counts as success, so a repeated request does not fail.
  auto again = delete_scope_store(kKey);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->removed);
  // The key is checked before it becomes a path. Dots and a slash are not hex digits, so nothing
  // outside the store root is touched.
  auto refused = delete_scope_store("../x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "project context received an invalid path: project key does not resolve to a store path");
}

// A folder given by path (a manager with its own store root) reports the one
// error that stopped the removal, not what was left.
TEST_F(StoreRecoveryTest, AFolderGivenByPathReportsTheErrorThatStoppedIt) {
  std::filesystem::create_directories(folder());
  std::ofstream(folder() / "observations.jsonl") << "x";
  testing::ImmutableFile held(folder() / "observations.jsonl");
  // Making a file immutable needs support from the file system and sufficient rights, so the test
  // is skipped where either is lacking.
  if (!held.held()) GTEST_SKIP() << "cannot make a file immutable here";
  const auto deletion = delete_store_dir_at(folder());
  EXPECT_FALSE(deletion.removed);
  ASSERT_THAT(deletion.remaining, SizeIs(1));
  EXPECT_THAT(deletion.remaining[0], HasSubstr("Operation not permitted"));
}

}  // namespace
}  // namespace qz::project_context
