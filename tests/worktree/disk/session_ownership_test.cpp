#include "worktree/disk/session_ownership.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/claude_code/session/app_state.hpp"
#include "support/result_matchers.hpp"

namespace qz::worktree {
namespace {

// Clean-up is refused until start-up recovery is reported done, also when
// the flag was never created.
TEST(SessionOwnershipTest, CleanupWaitsForStartupRecovery) {
  agents::AppState app;
  const std::string refused = "Session recovery is still in progress; cleanup is not yet safe";
  EXPECT_THAT(ensure_session_recovery_complete(app), qz::testing::HasError(refused));
  app.startup_recovery_done = std::make_shared<std::atomic<bool>>(false);
  EXPECT_THAT(ensure_session_recovery_complete(app), qz::testing::HasError(refused));
  app.startup_recovery_done->store(true);
  EXPECT_THAT(ensure_session_recovery_complete(app), qz::testing::IsOk());
}

}  // namespace
}  // namespace qz::worktree
