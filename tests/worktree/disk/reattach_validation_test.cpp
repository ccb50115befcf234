/*
 * Checks which folder may be reused when a session is reattached to an existing worktree.
 * Validation has three outcomes: an error for a request that contradicts itself or the repository,
 * success without a target when there is nothing to reuse, and a target with its path and perhaps
 * a branch. The first test covers requests against real linked checkouts and plain folders, the
 * second covers leftovers inside managed storage, where an empty or missing folder can still be a
 * target.
 */
#include "worktree/disk/reattach_validation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "git/worktrees/default_worktree_root.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::worktree {
namespace {

using qz::testing::HasError;
namespace fs = std::filesystem;

using Answer = Result<std::optional<ReattachTarget>, std::string>;

// Flattens the nested result into one string so that a table can hold the expected outcome. "none"
// is a success without a target, which must stay distinct from an error, and a target without a
// branch shows as detached.
std::string describe(const Answer& answer) {
  if (!answer) return "error: " + answer.error();
  if (!*answer) return "none";
  return (*answer)->path + " @ " + (*answer)->branch.value_or("(detached)");
}

// Every refusal and every kind of target, against a real repository with a
// linked worktree, an unrelated repository and plain folders.
TEST(ReattachValidationTest, AcceptsOnlyAReusableWorkspace) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  qz::testing::ScopedTempDir place;
  const auto linked = place.path() / "linked";
  const auto detached = place.path() / "detached";
  repo.git("worktree add -q -b side " + qz::testing::shell_quote(linked.string()));
  repo.git("worktree add -q --detach " + qz::testing::shell_quote(detached.string()));
  fs::create_directories(linked / "sub");
  qz::testing::GitRepo other;
  other.commit_file("b.txt", "b\n", "other");
  fs::create_directory(place.path() / "empty");
  std::ofstream(place.path() / "file") << "x";
  // A link to a perfectly good checkout. It must not be followed, so the expected answer is "none"
  // and not the checkout behind it.
  fs::create_directory_symlink(linked, place.path() / "link");
  const auto project = fs::canonical(repo.path());
  // Accepted checkouts are reported by canonical path, so the expected text is built the same way
  // and holds even if the temporary folder is reached through a symlink.
  const std::string root = fs::canonical(linked).string();

  // Inputs are trimmed first, so blank text counts as absent: "  " with a tab gives "none", but a
  // blank path with " side " is an error because a branch needs a path. Wrong isolation is
  // reported even for paths that do not exist. The "empty" and "missing" rows have a real branch
  // and still give "none", because they lie outside managed storage.
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> branch;
    std::string isolation;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, "worktree", "none"},
      {"  ", "\t", "worktree", "none"},
      {" ", " side ", "worktree", "error: reattachBranch requires reattachWorktreePath"},
      {"/nowhere/at/all", std::nullopt, "shared",
       "error: reattachWorktreePath is available only with worktree isolation"},
      {"/x", std::nullopt, "copy", "error: isolation must be either `shared` or `worktree`"},
      {"relative/dir", std::nullopt, "worktree", "error: reattachWorktreePath must be absolute for disk admission"},
      {" " + linked.string() + " ", std::nullopt, " worktree ", root + " @ side"},
      {linked.string(), "side", "worktree", root + " @ side"},
      {detached.string(), std::nullopt, "worktree", fs::canonical(detached).string() + " @ (detached)"},
      {linked.string(), "main", "worktree", "error: reattachBranch does not match the registered checkout branch"},
      {(linked / "sub").string(), std::nullopt, "worktree",
       "error: reattachWorktreePath must be the exact registered checkout root"},
      {repo.path().string(), std::nullopt, "worktree",
       "error: reattachWorktreePath is not the exact registered linked checkout: Fleet merge source must be an "
       "isolated worker checkout."},
      {other.path().string(), std::nullopt, "worktree",
       "error: reattachWorktreePath belongs to a different Git repository"},
      {(place.path() / "file").string(), std::nullopt, "worktree", "none"},
      {(place.path() / "link").string(), std::nullopt, "worktree", "none"},
      {(place.path() / "empty").string(), "side", "worktree", "none"},  // not in managed storage
      {(place.path() / "missing").string(), "side", "worktree", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("(none)") + " / " + c.branch.value_or("(none)"));
    EXPECT_EQ(describe(validate_reattach_target(project, c.isolation, c.path, c.branch)), c.expected);
  }
}

// A leftover folder in managed storage may be recreated in place only while
// it is empty and its branch exists; a missing path is kept as given.
TEST(ReattachValidationTest, StaleLeftoverInManagedStorage) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  // The branch exists but is not checked out anywhere, which is the state left when a worktree's
  // registration is gone.
  repo.git("branch side");
  qz::testing::ScopedTempDir home;
  // Has to be set before default_worktree_root() is called, so that managed storage lies inside
  // the temporary home and not in the real one.
  qz::testing::ScopedEnv home_env("QUILLARBOR_HOME", home.path().string());
  const auto managed = *git::default_worktree_root();
  const auto leftover = managed / "proj" / "side";
  fs::create_directories(leftover);
  const auto project = fs::canonical(repo.path());

  EXPECT_EQ(describe(validate_reattach_target(project, "worktree", leftover.string(), "side")),
            fs::canonical(leftover).string() + " @ side");
  EXPECT_EQ(describe(validate_reattach_target(project, "worktree", leftover.string(), "gone")), "none");
  const auto missing = managed / "proj" / "other";
  // An existing leftover is reported by its canonical path, while a missing one is only trimmed of
  // the leading space and otherwise returned as written.
  EXPECT_EQ(describe(validate_reattach_target(project, "worktree", " " + missing.string(), "side")),
            missing.string() + " @ side");
  // One file turns the folder that was accepted above into "none", so content left in it is never
  // taken over as a workspace.
  std::ofstream(leftover / "stray") << "x";
  EXPECT_EQ(describe(validate_reattach_target(project, "worktree", leftover.string(), "side")), "none");
}

}  // namespace
}  // namespace qz::worktree
