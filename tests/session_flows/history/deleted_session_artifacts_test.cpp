/*
 * Checks the two steps that decide what may be removed after sessions are deleted. Plans are first
 * made from the rows as they stood and the ids to delete; then they are held against the rows
 * present afterwards, and a plan that a live session now uses is dropped. The second half feeds
 * the first half's plans on, so their order matters there.
 */
#include "session_flows/history/deleted_session_artifacts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qz::session_flows {
namespace {

using ::testing::ElementsAre;

// The isolation follows from whether a worktree is given, so the two cannot disagree.
storage::PersistedSession row(std::string id, std::optional<std::string> worktree, std::optional<std::string> branch,
                              std::string status = "closed") {
  storage::PersistedSession session;
  session.id = std::move(id);
  session.project_path = "/no/such/project";
  session.status = std::move(status);
  session.isolation = worktree ? "worktree" : "shared";
  session.worktree_path = std::move(worktree);
  session.branch = std::move(branch);
  return session;
}

// The newest deleted session carries a shared worktree once; a worktree or
// branch a kept session names stays; a live worktree session keeps a plan
// that the deletion made.
TEST(DeletedSessionArtifacts, PlansOnlyWhatNothingElseUses) {
  const std::vector<storage::PersistedSession> rows = {
      row("new", "/wt/a", "feature-new"), row("old", "/wt/a", "feature-old"), row("keeper", "/wt/b", "shared-branch"),
      row("gone-b", "/wt/b", "shared-branch"), row("plain", std::nullopt, "topic")};
  // "gone-b" gets no plan, because "keeper" names both its worktree and its branch. "old" keeps
  // just its branch, as "new" already carries /wt/a.
  auto planning = plan_artifact_cleanup(rows, {"new", "old", "gone-b", "plain"});
  EXPECT_EQ(planning.shared_worktrees, 1u);
  EXPECT_THAT(planning.plans,
              ElementsAre(SessionCleanupPlan{"/no/such/project", "/wt/a", "feature-new"},
                          SessionCleanupPlan{"/no/such/project", std::nullopt, "feature-old"},
                          SessionCleanupPlan{"/no/such/project", std::nullopt, "topic"}));

  const std::vector<storage::PersistedSession> after = {row("keeper", "/wt/b", "shared-branch"),
                                                        row("busy", "/wt/other", "topic", "connected")};
  // "busy" is connected on branch "topic", which drops the third plan; a plan without a worktree
  // is dropped without being counted.
  auto surviving = drop_plans_owned_by_live_sessions(planning.plans, after);
  EXPECT_EQ(surviving.owned_by_live, 0u);
  EXPECT_THAT(surviving.plans, ElementsAre(planning.plans[0], planning.plans[1]));
  // Here the path /wt/a matches and the branch does not, and an idle session counts as live: the
  // first plan goes and is counted.
  auto none_live = drop_plans_owned_by_live_sessions(planning.plans, {row("busy", "/wt/a", "x", "idle")});
  EXPECT_EQ(none_live.owned_by_live, 1u);
  EXPECT_EQ(none_live.plans.size(), 2u);
}

}  // namespace
}  // namespace qz::session_flows
