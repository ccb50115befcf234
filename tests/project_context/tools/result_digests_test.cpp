// The command-result digests: tickets, replacement by session and tool use,
// the bound, the drops a changing tool causes, and the evidence task that
// completes an entry only while the workspace stood still.

#include "project_context/tools/result_digests.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qz::project_context {
namespace {

TEST(ResultDigests, EntriesAreOpenedReplacedDroppedAndBounded) {
  ResultDigests digests;
  EXPECT_FALSE(digests.open(" ", "t", "W"));
  EXPECT_FALSE(digests.open("s", "t", ""));
  EXPECT_FALSE(digests.open("s", std::string(201, 't'), "W"));
  EXPECT_TRUE(digests.open("s", std::string(200, 't'), "W"));

  const auto first = digests.open("s", "t1", "W");
  const auto again = digests.open("s", "t1", "W");  // replaces the first
  ASSERT_TRUE(first && again);
  EXPECT_NE(*first, *again);
  EXPECT_FALSE(digests.complete(*first, {.command_key = "make"}));
  EXPECT_TRUE(digests.complete(*again, {.command_key = "make"}));
  EXPECT_FALSE(digests.complete(*again, {.command_key = "make"}));  // completed once
  (void)digests.open("s", "t2", "V");
  (void)digests.open("other", "t3", "W");
  EXPECT_EQ(digests.size(), 4U);

  digests.drop_workspace("V");
  EXPECT_EQ(digests.size(), 3U);
  digests.discard_session("other");
  digests.discard_tool_use("s", "t1");
  EXPECT_TRUE(digests.completed("W").empty());
  EXPECT_EQ(digests.size(), 1U);
  digests.drop_all();
  EXPECT_EQ(digests.size(), 0U);

  for (std::size_t i = 0; i <= ResultDigests::kCapacity; ++i) (void)digests.open("s", std::to_string(i), "W");
  EXPECT_EQ(digests.size(), ResultDigests::kCapacity);
}

TEST(ResultDigests, TheEvidenceCompletesOnlyWhileTheWorkspaceStoodStill) {
  ResultDigests digests;
  VerificationEvidence evidence{.scope = {},
                                .session_id = "s",
                                .tool_use_id = "t",
                                .command_key = "cargo test",
                                .command_digest = "d",
                                .relative_directory = "crates/a",
                                .change_generation = 5,
                                .is_error = true};
  evidence.digest_entry = *digests.open("s", "t", "W");
  EXPECT_TRUE(capture_verification_evidence(digests, evidence, 5));
  const auto kept = digests.completed("W");
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].outcome, "failed");
  EXPECT_EQ(kept[0].relative_directory, "crates/a");

  evidence.digest_entry = *digests.open("s", "t", "W");
  EXPECT_FALSE(capture_verification_evidence(digests, evidence, 6));  // a change came in meanwhile
  EXPECT_EQ(digests.size(), 0U);                                      // released
}

}  // namespace
}  // namespace qz::project_context
