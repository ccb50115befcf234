/*
 * Checks the read side of merge operations: fetching one by key, asking whether an attempt has
 * one, and listing those still open for a run. The fixture writes the rows with plain SQL, so the
 * reads are tested without the code that records merges.
 */
#include "orchestration/store/merge_intent_reads.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

class MergeIntentReads : public testing::StoreDatabase {
 protected:
  MergeIntentReads() {
    seed_run("r", "running");
    for (int attempt : {1, 2, 3}) seed_attempt("r", "w", attempt, "merging");
    // The completed row is the oldest, and k-b goes in before k-a with the same created_at of 7.
    // The listing must therefore filter by status and break the tie by key.
    merge("k-done", 1, "completed", 5);
    merge("k-b", 2, "intent", 7);
    merge("k-a", 3, "intent", 7);
  }
  void merge(std::string_view key, int attempt, std::string_view status, int created_at) {
    sql("INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, "
        "target_branch, source_sha, target_sha, status, created_at) VALUES ('" +
        std::string(key) + "', 'r', 'w', " + std::to_string(attempt) + ", 'src', 'main', 's', 't', '" +
        std::string(status) + "', " + std::to_string(created_at) + ")");
  }
};

TEST_F(MergeIntentReads, ReadsInEitherStatusAndListsOnlyOpenIntents) {
  auto done = read_merge_intent(*database_, "k-done");
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->attempt, 1);
  EXPECT_THAT(read_merge_intent(*database_, "   "), HasError(std::string(kRefused) + "operationKey must not be empty"));
  EXPECT_THAT(read_merge_intent(*database_, "k-x"),
              HasError(std::string(kRefused) + "merge intent k-x does not exist"));
  // Attempt 1 counts although its merge is completed. Attempt 4 has no row and gives false, while
  // 0 is refused as invalid and not treated as absent.
  EXPECT_THAT(merge_operation_exists(*database_, "r", "w", 1), HasValue(true));
  EXPECT_THAT(merge_operation_exists(*database_, "r", "w", 4), HasValue(false));
  EXPECT_THAT(merge_operation_exists(*database_, "r", "w", 0),
              HasError(std::string(kRefused) + "attempt must be positive"));
  auto pending = list_pending_merge_intents(*database_, "r");
  ASSERT_THAT(pending, IsOk());
  // k-done is left out because it is no longer an intent, though reading it by key still works.
  ASSERT_EQ(pending->size(), 2U);
  EXPECT_EQ((*pending)[0].operation_key, "k-a");  // same millisecond: by key
  EXPECT_EQ((*pending)[1].operation_key, "k-b");
}

}  // namespace
}  // namespace qz::orchestration
