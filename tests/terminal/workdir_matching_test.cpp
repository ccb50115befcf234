/*
 * Checks how a terminal's working directory is matched against a repository: by path, by shared
 * git repository, and in the choice of the terminal that blocks a write. The first two tests call
 * the matching functions directly on temporary folders and repositories. The last starts a real
 * terminal and follows its recorded directory through the pool, from the refusal of a repository
 * write to the shutdown that lifts it.
 */
#include "terminal/workdir_matching.hpp"

#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "terminal/session_terminal_shutdown.hpp"
#include "terminal/terminal_fixture.hpp"
#include "terminal/terminal_writers.hpp"
#include "worktree/proof/cleanup_proof.hpp"

namespace qz::terminal {
namespace {

namespace fs = std::filesystem;

TEST(WorkdirMatchingTest, PathWithinComparesWholeComponents) {
  qz::testing::ScopedTempDir dir;
  const auto root = dir.path() / "app";
  fs::create_directories(root / "src");
  fs::create_directories(dir.path() / "app2");
  fs::create_symlink(root, dir.path() / "link");
  EXPECT_TRUE(path_within(root.string(), root.string()));
  EXPECT_TRUE(path_within((root / "src").string() + "//", root.string()));
  EXPECT_TRUE(path_within((root / "gone").string(), root.string()));  // absolute: no need to exist
  // As text app is a prefix of app2, but as components they differ, so the folder is outside the
  // root.
  EXPECT_FALSE(path_within((dir.path() / "app2").string(), root.string()));
  EXPECT_TRUE(path_within((dir.path() / "link" / "src").string(), root.string()));  // canonical forms
  EXPECT_FALSE(path_within("relative/missing", root.string()));
  EXPECT_FALSE(path_within((dir.path() / "App").string(), root.string()));  // no case folding
}

// Any worktree of a repository overlaps the repository and its other
// worktrees; unrelated repositories and folders do not.
TEST(WorkdirMatchingTest, WorktreesOfOneRepositoryOverlap) {
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n", "first");
  qz::testing::ScopedTempDir dir;
  const auto linked = dir.path() / "linked";
  // The worktree lies outside repo's folder, so only the shared repository can link the two, not
  // path containment. The commit above comes first because the new branch starts from it.
  repo.git("worktree add -q -b side " + linked.string());
  qz::testing::GitRepo other;
  other.commit_file("README.md", "other\n", "first");
  EXPECT_TRUE(workdir_overlaps_repository((repo.path() / "src").string(), repo.path().string()));
  EXPECT_TRUE(workdir_overlaps_repository(repo.path().string(), (repo.path() / "README.md").string()));
  EXPECT_TRUE(workdir_overlaps_repository(linked.string(), repo.path().string()));
  EXPECT_FALSE(workdir_overlaps_repository(other.path().string(), repo.path().string()));
  fs::create_directories(dir.path() / "plain");
  // Neither path belongs to a repository, and two such paths must not count as sharing one.
  EXPECT_FALSE(workdir_overlaps_repository((dir.path() / "plain").string(), (dir.path() / "missing").string()));

  const std::unordered_map<std::string, std::string> workdirs = {{"mine", other.path().string()},
                                                                 {"theirs", linked.string()}};
  // The id unrecorded has no entry in workdirs, so its folder is unknown. A terminal of the
  // session counts as a writer even then, and also when its folder lies in another repository, as
  // mine does.
  const std::unordered_set<std::string> session = {"mine", "unrecorded"};
  EXPECT_EQ(repository_write_candidate(workdirs, session, {repo.path().string()}, "unrecorded"),
            (std::pair<std::string, std::string>{"unrecorded", "<cwd unavailable>"}));
  EXPECT_EQ(repository_write_candidate(workdirs, session, {repo.path().string()}, "mine"),
            (std::pair<std::string, std::string>{"mine", other.path().string()}));
  // This terminal is not in the session, so its folder decides: linked is a worktree of repo and
  // therefore overlaps it.
  EXPECT_EQ(repository_write_candidate(workdirs, session, {repo.path().string()}, "theirs"),
            (std::pair<std::string, std::string>{"theirs", linked.string()}));
  // Blank roots name no repository, so a terminal outside the session has nothing to overlap.
  EXPECT_EQ(repository_write_candidate(workdirs, session, {"  ", ""}, "theirs"), std::nullopt);
}

using TerminalWorktreeTest = testing::TerminalTest;

// A terminal in a managed session worktree marks the checkout before its
// shell starts, blocks writes to the repository from every worktree, and is
// stopped by the confirmation of a workspace it works in, whatever its
// session.
TEST_F(TerminalWorktreeTest, TerminalInASessionWorktree) {
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n", "first");
  const auto checkout = home_.path() / "worktrees" / "session-a";
  fs::create_directories(checkout.parent_path());
  repo.git("worktree add -q -b session-a " + checkout.string());
  // The session s-other is neither of the sessions asked about below, so the refusal and the stop
  // can only come from the folder.
  auto id = create("s-other", checkout.string());
  ASSERT_TRUE(id.has_value()) << id.error().display();
  // The pool records the canonical path, so the expected one is resolved too; a temporary folder
  // reached through a symlink would otherwise differ.
  const auto canonical = fs::canonical(checkout).string();
  EXPECT_EQ((*pool_.terminal_workdirs.try_lock())->at(*id), canonical);
  EXPECT_FALSE(worktree::cleanup_hazard_reason(checkout) == std::nullopt);

  auto refused = run(ensure_no_terminal_writes_repository(pool_, "s-integrating", {repo.path().string(), ""}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Cannot start supervised integration while a terminal can still write this repository: " + *id + " (" +
                canonical + "). Stop the terminal, wait for confirmed shutdown, and retry.");

  ASSERT_TRUE(run(confirm_session_terminals_stopped(pool_, "s-a", checkout.string())).has_value());
  EXPECT_TRUE(listed("s-other").empty());
  EXPECT_TRUE(run(ensure_no_terminal_writes_repository(pool_, "s-integrating", {repo.path().string()})).has_value());
}

}  // namespace
}  // namespace qz::terminal
