/*
 * Checks the small decisions that cleanup selection rests on: whether two paths are the same
 * checkout, whether they share a filesystem, whether a stored row can be a candidate at all, and
 * whether another session stands in the way. Path checks use real directories and a symlink where
 * existence matters. The session checks use invented paths that are compared as text.
 */
#include "worktree/disk/cleanup_checks.hpp"

#include <gtest/gtest.h>

#include "support/scoped_temp_dir.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

// The defaults describe a row that qualifies once it is closed and has a worktree path, so each
// case spoils just one property.
storage::PersistedSession cleanup_row(std::string id, std::string status, std::optional<std::string> worktree,
                              std::optional<std::string> branch = "b", std::string isolation = "worktree") {
  storage::PersistedSession out;
  out.id = std::move(id);
  // The id argument has already been moved from, so the name must be built from the stored copy.
  out.name = "name " + out.id;
  out.project_path = "/p";
  out.status = std::move(status);
  out.isolation = std::move(isolation);
  out.worktree_path = std::move(worktree);
  out.branch = std::move(branch);
  return out;
}

// Existing paths compare by their canonical form; missing ones by their
// exact bytes, so case and slash variants stay distinct checkouts.
TEST(CleanupChecksTest, SamePathAndFilesystem) {
  qz::testing::ScopedTempDir dir;
  fs::create_directory(dir.path() / "wt");
  fs::create_directory(dir.path() / "x");
  fs::create_directory_symlink(dir.path() / "wt", dir.path() / "link");
  const std::string wt = (dir.path() / "wt").string();
  EXPECT_TRUE(same_path(wt, (dir.path() / "link").string()));
  // A trailing slash makes no difference while the directory exists, but it does for the missing
  // path at the end of this group.
  EXPECT_TRUE(same_path(wt, wt + "/"));
  // The directory "x" has to exist, because resolving ".." in canonical form walks through it on
  // disk.
  EXPECT_TRUE(same_path(wt, (dir.path() / "x" / ".." / "wt").string()));
  EXPECT_TRUE(same_path("/no/such/Dir", "/no/such/Dir"));
  EXPECT_FALSE(same_path("/no/such/Dir", "/no/such/dir"));
  EXPECT_FALSE(same_path("/no/such/dir", "\\no\\such\\dir"));
  EXPECT_FALSE(same_path("/no/such/dir", "/no/such/dir/"));

  // A missing path is judged by its nearest existing parent, here the temporary directory.
  EXPECT_TRUE(same_filesystem(dir.path() / "wt", dir.path() / "missing" / "child"));
  EXPECT_FALSE(same_filesystem(dir.path(), "/proc/self"));
  // This path offers no existing parent of its own, and an unknown filesystem counts as a
  // different one.
  EXPECT_FALSE(same_filesystem(dir.path(), "relative-and-missing"));
}

TEST(CleanupChecksTest, OnlyClosedWorktreeSessionsBecomeCandidates) {
  // The row would qualify without the role, so the case shows that a team role alone rules it out.
  auto with_role = cleanup_row("t", "closed", "/w/t");
  with_role.team_role = "member";
  // Blank text counts as absent: "   " as a worktree path and "  " as a branch are rejected just
  // like missing values. An errored session is rejected too, since only the closed status
  // qualifies.
  struct Case {
    storage::PersistedSession row;
    bool candidate;
  } cases[] = {
      {cleanup_row("a", "closed", "  /w/a  ", " feature "), true},
      {cleanup_row("b", "errored", "/w/b"), false},
      {cleanup_row("c", "closed", "/w/c", "b", "shared"), false},
      {with_role, false},
      {cleanup_row("d", "closed", "   "), false},
      {cleanup_row("e", "closed", std::nullopt), false},
      {cleanup_row("f", "closed", "/w/f", "  "), false},
      {cleanup_row("g", "closed", "/w/g", std::nullopt), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.id);
    EXPECT_EQ(cleanup_candidate_from_session_row(c.row).has_value(), c.candidate);
  }
  // The first row has blanks around its path and branch, and the candidate must carry the trimmed
  // values, as later path comparisons for missing directories are exact.
  const auto made = cleanup_candidate_from_session_row(cases[0].row);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->worktree_path, "/w/a");
  EXPECT_EQ(made->branch, "feature");
  EXPECT_EQ(made->name, "name a");
}

// Any other row naming the checkout blocks it; only unfinished rows and
// live sessions that are not closed count as using it.
TEST(CleanupChecksTest, OtherSessionsReferencingOrUsingTheCheckout) {
  const CleanupCandidate candidate{
      .session_id = "a", .name = "n", .project_path = "/p", .worktree_path = "/w/shared", .branch = "b"};
  // The candidate's own row names the checkout as well; it is skipped by id, otherwise a session
  // would always block itself.
  const std::vector<storage::PersistedSession> alone = {cleanup_row("a", "closed", "/w/shared"), cleanup_row("b", "idle", "/w/other")};
  EXPECT_FALSE(checkout_referenced_by_other_session(alone, candidate));
  EXPECT_FALSE(checkout_in_use_by_live_session(alone, {}, candidate));

  const std::vector<storage::PersistedSession> closed_twin = {cleanup_row("a", "closed", "/w/shared"),
                                                              cleanup_row("b", "closed", "/w/shared")};
  // A closed twin blocks removal through the reference check but is not using the checkout, which
  // is why the two questions are separate.
  EXPECT_TRUE(checkout_referenced_by_other_session(closed_twin, candidate));
  EXPECT_FALSE(checkout_in_use_by_live_session(closed_twin, {}, candidate));

  const std::vector<storage::PersistedSession> running_twin = {cleanup_row("a", "closed", "/w/shared"),
                                                               cleanup_row("b", "starting", "/w/shared")};
  // The status "starting" is not a finished one, so the stored row is enough even with no live
  // session.
  EXPECT_TRUE(checkout_in_use_by_live_session(running_twin, {}, candidate));

  // Live sessions are judged by status, path and id together: a closed one does not count, an idle
  // one on the same path does.
  EXPECT_FALSE(checkout_in_use_by_live_session(alone, {{"c", "closed", "/w/shared"}}, candidate));
  EXPECT_TRUE(checkout_in_use_by_live_session(alone, {{"c", "idle", "/w/shared"}}, candidate));
  // A live session with the candidate's own id is ignored here; the selection protects that case
  // by its id instead.
  EXPECT_FALSE(checkout_in_use_by_live_session(alone, {{"a", "idle", "/w/shared"}}, candidate));
}

}  // namespace
}  // namespace qz::worktree
