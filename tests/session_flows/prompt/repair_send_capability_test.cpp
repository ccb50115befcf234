/*
 * Checks which pairs of ledger row and capability judge_repair_send_capability accepts, and the
 * exact text of its two refusals. One matching row and capability are built first; the judge
 * lambda then swaps the row's payload before each call. The recheck callback fails the test if it
 * is ever called, so each verdict has to come from the row and the capability alone.
 */
#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "session_flows/prompt/integration_capability.hpp"

namespace qz::session_flows {
namespace {

// The repair-send boundary reads the run's phase as every other capability
// check does, and compares the run's paths by the same exact identity.
TEST(RepairSendCapability, ReadsThePhaseAndThePathsAsTheGuardedWritesDo) {
  storage::MergeIntegrationLedgerRow row;
  row.run_id = "r";
  row.revision = 2;
  row.current_session_id = "s";
  row.project_path = "/p";
  row.source_worktree_path = "/w";
  row.source_branch = "qz/r";
  row.base_branch = "main";
  row.status = "active";
  const MergeIntegrationMutationCapability capability{"r", 2, "s", "/p", "/w", "qz/r"};
  // The capability's worktree does not exist: there is nothing to re-check.
  const merge_integration::SupervisedWorktreeOwnershipCheck recheck = [](const MergeIntegrationMutationCapability&) {
    ADD_FAILURE() << "re-checked a worktree that does not exist";
    return Result<storage::MergeIntegrationLedgerRow, std::string>(fail(std::string("re-checked")));
  };
  auto judge = [&](const std::string& payload, const MergeIntegrationMutationCapability& c) {
    row.payload_json = payload;
    return judge_repair_send_capability(std::optional<storage::MergeIntegrationLedgerRow>(row), c, "s", recheck);
  };
  EXPECT_TRUE(judge(R"({"phase":"resolving"})", capability).has_value());
  const std::string boundary = "The supervised integration receipt is not at an authorized repair-send boundary.";
  // "resolving" was accepted above as the phase; here it stands only under state, so the
  // checkpoint phase decides and the send is refused.
  auto by_state = judge(R"({"phase":"checkpoint","state":"resolving"})", capability);
  ASSERT_FALSE(by_state.has_value());
  EXPECT_EQ(by_state.error(), boundary);
  // "/w/" and "/w" name the same directory, yet the strings differ and the send is refused. Both
  // revisions in the message are 2, so the path alone caused it.
  MergeIntegrationMutationCapability trailing = capability;
  trailing.worktree_path = "/w/";
  auto loose = judge(R"({"phase":"verifying"})", trailing);
  ASSERT_FALSE(loose.has_value());
  EXPECT_EQ(loose.error(),
            "The supervised integration capability is stale or does not own the supplied Git/session identity "
            "(expected revision 2, live revision 2).");
}

}  // namespace
}  // namespace qz::session_flows
