// A session worktree made and removed again in a repository that names a
// program for everything git can start (checkout hooks, reference
// transactions, a smudge and a clean filter): only the filters run, as the
// user's git would run them to write the checkout, and the worktree holds
// the committed files as they pass through them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/runner/git_wrappers.hpp"
#include "git/status/source_inspection.hpp"
#include "support/hostile_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"
#include "worktree/create/isolated_worktree.hpp"
#include "worktree/removal/removal_entry_points.hpp"

namespace qz::worktree {
namespace {

using ::testing::IsEmpty;
using qz::testing::IsOk;

TEST(HostileWorktree, CreationAndRemovalStartNothingTheRepositoryNames) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env("QUILLARBOR_HOME", home.path().string());
  qz::testing::HostileRepo repo;
  repo.clear_markers();

  const auto live = git::inspect_worktree_source_changes(repo.path());
  ASSERT_THAT(live, IsOk());
  const auto made = create_reviewed_isolated_worktree({.project = repo.path(),
                                                       .branch = "agent",
                                                       .require_review = true,
                                                       .expected = {live->head_sha, live->source_snapshot_sha,
                                                                    live->source_state_sha},
                                                       .admission_path = repo.path()});
  ASSERT_TRUE(made.has_value()) << made.error().message << ": " << made.error().raw;
  const std::filesystem::path checkout = made->path;
  EXPECT_EQ(qz::testing::read_text_file(checkout / "a.txt"), "one\ntwo\n");
  EXPECT_EQ(git::run_git_text(checkout, {"status", "--porcelain"}).stdout_text, "");
  EXPECT_THAT(repo.programs_that_ran(), ::testing::IsSubsetOf({"filter-clean", "filter-smudge"}));
  EXPECT_THAT(repo.programs_that_ran(), ::testing::Contains("filter-smudge"));
  repo.clear_markers();

  qz::testing::write_text_file(checkout / "a.txt", "one\ntwo\n");  // rewritten, unchanged
  EXPECT_EQ(remove_session_worktree_serialized(repo.path(), checkout), WorktreeSweepOutcome::kRemoved);
  EXPECT_FALSE(std::filesystem::exists(checkout));
  EXPECT_THAT(repo.programs_that_ran(), IsEmpty());
}

}  // namespace
}  // namespace qz::worktree
