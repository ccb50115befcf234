/*
 * Checks how a folder is turned into project and workspace keys, and how the live branch and
 * commit are read from it. The tests use real Git repositories, a linked worktree and a plain
 * folder, because the keys depend on resolved paths and on the shared Git directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "project_context/evidence/git/live_git_state.hpp"
#include "project_context/model/context_scope.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using namespace std::chrono_literals;

TEST(ContextScopeTest, PathTextNormalisationAndIdentityHash) {
  // Trailing slashes go, but a backslash is an ordinary character here, and a path made only of
  // slashes is left as it is.
  const std::pair<std::string, std::string> cases[] = {
      {R"(/home/me/odd\)", R"(/home/me/odd\)"},
      {"/home/me/repo/", "/home/me/repo"},
      {"/home/me/repo//", "/home/me/repo"},
      {"/", "/"},
      {"//", "//"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(normalize_path_text(given), expected) << given;
  // The fixed digest pins the way the parts are joined and hashed. Project keys come from this
  // function, so a change here would give existing projects new keys.
  EXPECT_EQ(hash_identity_parts({"a", "b"}), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

// Two worktrees of one repository share the project key and keep their own
// workspace keys; a subfolder project is the same project in each worktree.
TEST(ContextScopeTest, WorktreesShareTheProjectKey) {
  testing::GitRepo repo;
  std::filesystem::create_directories(repo.path() / "app");
  { std::ofstream(repo.path() / "app" / "f.txt") << "x"; }
  // The commit has to come before the worktree is added, because the new checkout gets its app
  // folder from that commit.
  repo.git("add -A");
  repo.git("commit -q -m first");
  testing::ScopedTempDir other;
  const auto second = other.path() / "second";
  repo.git("worktree add -q -b side " + testing::shell_quote(second.string()));

  auto main_scope = identify_context_scope(repo.path().string(), std::nullopt);
  auto side_scope = identify_context_scope(second.string(), std::nullopt);
  ASSERT_TRUE(main_scope.has_value() && side_scope.has_value());
  EXPECT_TRUE(main_scope->is_git);
  EXPECT_EQ(main_scope->project_key, side_scope->project_key);
  EXPECT_NE(main_scope->workspace_key, side_scope->workspace_key);
  // The second worktree has no Git directory of its own kind to share, so the common one is the
  // main checkout's .git, compared in resolved form.
  EXPECT_EQ(main_scope->git_common_dir, std::filesystem::canonical(repo.path() / ".git").string());

  auto main_app = identify_context_scope((repo.path() / "app").string(), std::nullopt);
  auto side_app = identify_context_scope((second / "app").string(), std::nullopt);
  ASSERT_TRUE(main_app.has_value() && side_app.has_value());
  EXPECT_EQ(main_app->project_key, side_app->project_key);
  EXPECT_NE(main_app->project_key, main_scope->project_key);
  // A subfolder's key is made from the common Git directory and the path inside the worktree,
  // neither of which differs between the two checkouts.
  EXPECT_EQ(main_app->project_key, hash_identity_parts({*main_app->git_common_dir, "app"}));

  // A session scope reads its own worktree's branch, not the main checkout's.
  auto session = identify_context_scope(repo.path().string(), second.string());
  // The first path gives the project key and the second gives the workspace, so the session
  // matches main_scope in one and side_scope in the other.
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->project_key, main_scope->project_key);
  EXPECT_EQ(session->workspace_key, side_scope->workspace_key);
  EXPECT_EQ(read_live_git_head(session->workspace_path, 2s).branch, "side");
  EXPECT_EQ(read_live_git_head(main_scope->workspace_path, 2s).branch, "main");
}

TEST(ContextScopeTest, PlainFoldersAndErrors) {
  testing::ScopedTempDir plain;
  // The added slash must not matter: the key below is computed from the resolved path without it.
  auto scope = identify_context_scope(plain.path().string() + "/", std::nullopt);
  ASSERT_TRUE(scope.has_value());
  EXPECT_FALSE(scope->is_git);
  EXPECT_EQ(scope->git_common_dir, std::nullopt);
  const auto canonical = std::filesystem::canonical(plain.path()).string();
  EXPECT_EQ(scope->project_key, hash_identity_parts({canonical}));
  // Without Git there are no worktrees to tell apart, so both keys are the same.
  EXPECT_EQ(scope->workspace_key, scope->project_key);
  EXPECT_FALSE(read_live_git_head(canonical, 2s).is_git);

  // An empty path is refused with its own message, while a missing folder reports the system's
  // reason.
  auto empty = identify_context_scope("", std::nullopt);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "project context identity error: empty path cannot be identified");
  auto missing = identify_context_scope((plain.path() / "gone").string(), std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "project context identity error: path could not be resolved: No such file or directory");
}

// Before the first commit there is a branch and no HEAD; detached there is a
// HEAD and no branch.
TEST(ContextScopeTest, LiveHeadOfInitialAndDetachedCheckouts) {
  testing::GitRepo repo;
  auto initial = read_live_git_head(repo.path().string(), 2s);
  EXPECT_TRUE(initial.is_git);
  EXPECT_EQ(initial.branch, "main");
  EXPECT_EQ(initial.head, std::nullopt);
  repo.git("commit -q --allow-empty -m first");
  repo.git("checkout -q --detach");
  auto detached = read_live_git_head(repo.path().string(), 2s);
  EXPECT_EQ(detached.branch, std::nullopt);
  ASSERT_TRUE(detached.head.has_value());
  // A full SHA-1 commit name has 40 hexadecimal digits, so a shortened one would fail here.
  EXPECT_EQ(detached.head->size(), 40U);
}

}  // namespace
}  // namespace qz::project_context
