/*
 * Checks how the final report of a clean-up is put together from the check made before it, the
 * candidates skipped at selection, the outcome of the removals and a last check of free space. The
 * inputs are built by hand, so no disk is touched and the figures can be chosen freely.
 */
#include "worktree/disk/execution_result.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace qz::worktree {
namespace {

// The state before the removals: 1000 bytes free of the 5000 required, so the space is not enough.
SessionDiskSpaceCheck execution_report() {
  return SessionDiskSpaceCheck{"6f1e0c2a-3b4d-4e5f-9a8b-7c6d5e4f3a2b", "/p", 1000, 5000, false};
}

// One session removed and one skipped, with the free bytes seen after the last removal as the only
// varying part.
CleanupRemovalOutcome removal_ending_at(std::uint64_t last_free_bytes) {
  CleanupRemovalOutcome removal;
  removal.removed_session_ids = {"s-1"};
  removal.skipped = {{"s-2", "enoughSpaceAvailable", "Enough free space is already available"}};
  removal.last_available_bytes = last_free_bytes;
  return removal;
}

// After removals a failing final check ends the clean-up with its text.
TEST(ExecutionResultTest, AFailedFinalCheckAfterRemovalsFailsWithItsText) {
  // The removals ended at 6000 free bytes, above the 5000 required, and the call still fails: the
  // last figure from the removals does not stand in for a failed final check.
  const auto result = settle_cleanup_execution(
      execution_report(), std::nullopt, {{"s-0", "notFound", "The session no longer exists"}}, removal_ending_at(6000),
      fail(std::string("projectPath is not an existing directory")));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "projectPath is not an existing directory");
}

// The final check's figures answer when it succeeds; a volume that filled up
// meanwhile reclaimed nothing rather than a negative amount.
TEST(ExecutionResultTest, TheFinalCheckAnswersAndReclaimedBytesNeverGoNegative) {
  const SessionDiskSpaceCheck after{"6f1e0c2a-3b4d-4e5f-9a8b-7c6d5e4f3a2b", "/p/wt", 400, 5000, false};
  // Free space fell from 1000 to 400. The counts are unsigned, so 400 - 1000 would wrap to a huge
  // number unless it is held at 0. The destination also differs between the two checks, which
  // shows that "/p/wt" is taken from the final one and not "/p" from the first.
  const auto settled = settle_cleanup_execution(execution_report(), "support", {}, removal_ending_at(400), after);
  ASSERT_TRUE(settled.has_value());
  const auto& result = *settled;
  EXPECT_EQ(json::to_string(json::encode(result)),
            R"({"debugSessionId":"6f1e0c2a-3b4d-4e5f-9a8b-7c6d5e4f3a2b","supportSessionId":"support","destinationPath":"/p/wt",)"
            R"("requiredBytes":5000,"availableBytesBefore":1000,"availableBytesAfter":400,"reclaimedBytes":0,)"
            R"("hasEnoughSpace":false,"removedSessionIds":["s-1"],"skipped":[)"
            R"({"sessionId":"s-2","code":"enoughSpaceAvailable","reason":"Enough free space is already available"}]})");
  EXPECT_EQ(result.reclaimed_bytes, 0u);
  EXPECT_EQ(result.available_bytes_after, 400u);
  EXPECT_EQ(result.destination_path, "/p/wt");
  EXPECT_EQ(result.support_session_id, "support");
}

}  // namespace
}  // namespace qz::worktree
