// Git operation records.
#include "git/store/git_operations.hpp"
#include "support/records_file.hpp"

namespace qz::git {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::db_error;
using ::testing::ElementsAre;
using ::qz::testing::RecordsFile;

// Builds a finished commit record that can still be recovered. The tests vary the id, the
// repository path, which may be empty, and the creation time that the listing sorts by.
GitOperationRecord record(std::string id, std::string repository, std::int64_t created) {
  GitOperationRecord r;
  r.id = std::move(id);
  r.project_path = "/project";
  r.repository_path = std::move(repository);
  r.operation = "commit";
  r.status = "succeeded";
  r.created_at = created;
  r.recovery_status = "available";
  return r;
}

TEST(GitOperations, RepositoryKeyListOrderAndRecoveryClaim) {
  RecordsFile file;
  for (const auto& r :
       {record("legacy", "", 1), record("b", "/repo", 2), record("a", "/repo", 2), record("c", "/repo", 3)}) {
    ASSERT_THAT(insert_git_operation_record(file.db, r), IsOk());
  }
  auto legacy = get_git_operation_record(file.db, "legacy", "/project");
  ASSERT_THAT(legacy, IsOk());
  ASSERT_TRUE(legacy->has_value());
  // A record stored without a repository path comes back with its project path in that place.
  EXPECT_EQ((*legacy)->repository_path, "/project");
  // The key is the repository path: "a" belongs to "/repo", so its project path does not find it.
  EXPECT_THAT(get_git_operation_record(file.db, "a", "/project"), HasValue(std::nullopt));
  // Newest first: c has time 3, while b and a tie at 2 and b comes first, so the limit of 2 cuts
  // off a.
  auto listed = list_git_operation_records(file.db, "/repo", 2);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[0].id, "c");
  EXPECT_EQ((*listed)[1].id, "b");
  // This limit does not fit SQLite's signed 64-bit integers and must still list the three records.
  auto everything = list_git_operation_records(file.db, "/repo", std::numeric_limits<std::uint64_t>::max());
  ASSERT_THAT(everything, IsOk());
  EXPECT_EQ(everything->size(), 3U);

  // Plants an error text so that the rows read below show whether a refused claim touched it.
  file.sql("UPDATE git_operation_records SET recovery_error = 'old' WHERE id = 'c'");
  EXPECT_THAT(claim_git_recovery(file.db, "legacy", "/project"), HasValue(true));
  // The first claim moved the record from "available" to "recovering", so a second caller gets
  // false and cannot start the same recovery again.
  EXPECT_THAT(claim_git_recovery(file.db, "legacy", "/project"), HasValue(false));
  EXPECT_THAT(claim_git_recovery(file.db, "c", "/project"), HasValue(false));
  file.sql("UPDATE git_operation_records SET recovery_status = 'unavailable' WHERE id = 'c'");
  // The key is right this time, but the status no longer allows a claim.
  EXPECT_THAT(claim_git_recovery(file.db, "c", "/repo"), HasValue(false));
  EXPECT_THAT(file.rows("SELECT id, recovery_status, COALESCE(recovery_error, 'NULL') FROM git_operation_records "
                        "WHERE id IN ('legacy', 'c') ORDER BY id"),
              ElementsAre("c|unavailable|old", "legacy|recovering|NULL"));
  // The id must be unique by itself; a different creation time does not make the record new.
  EXPECT_THAT(insert_git_operation_record(file.db, record("a", "/repo", 9)),
              HasError(db_error("Insert git operation record: UNIQUE constraint failed: git_operation_records.id")));
}

TEST(GitOperations, RecoveryOutcomeOverwritesAllThreeColumns) {
  ::qz::testing::RecordsFile file;
  GitOperationRecord r;
  r.id = "g";
  r.project_path = "/project";
  r.repository_path = "";
  r.operation = "commit";
  r.status = "succeeded";
  r.created_at = 1;
  r.recovery_status = "available";
  ASSERT_THAT(insert_git_operation_record(file.db, r), ::qz::testing::IsOk());
  EXPECT_THAT(update_git_operation_recovery(file.db, "g", "/project", "failed", "boom", std::nullopt),
              ::qz::testing::HasValue(true));
  // The second outcome has a time but no error, so it must clear "boom" instead of keeping it.
  EXPECT_THAT(update_git_operation_recovery(file.db, "g", "/project", "recovered", std::nullopt, 5),
              ::qz::testing::HasValue(true));
  // No record matches this key, so the call returns false and the row keeps the "recovered"
  // outcome.
  EXPECT_THAT(update_git_operation_recovery(file.db, "g", "/other", "failed", "x", std::nullopt),
              ::qz::testing::HasValue(false));
  EXPECT_THAT(file.rows("SELECT recovery_status, recovery_error, recovered_at FROM git_operation_records"),
              ::testing::ElementsAre("recovered|NULL|5"));
}

}  // namespace
}  // namespace qz::git
