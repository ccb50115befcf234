#include "worktree/create/isolated_worktree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/runner/git_wrappers.hpp"
#include "git/status/source_inspection.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"
#include "support/user_git_config.hpp"
#include "worktree/managed_repo_fixture.hpp"
#include "worktree/proof/cleanup_proof.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace {

using qz::testing::IsOk;
namespace fs = std::filesystem;

class IsolatedWorktreeTest : public testing::ManagedRepoTest {
 protected:
  IsolatedWorktreeTest() : ManagedRepoTest("sha256") {}

  ReviewedSource review() const {
    auto live = git::inspect_worktree_source_changes(project());
    EXPECT_THAT(live, IsOk());
    return {live->head_sha, live->source_snapshot_sha, live->source_state_sha};
  }

  ReviewedWorktreeRequest request(std::string branch, ReviewedSource expected) const {
    return {.project = project(),
            .branch = std::move(branch),
            .require_review = true,
            .expected = std::move(expected),
            .admission_path = project()};
  }

  [[nodiscard]] bool branch_exists(const std::string& branch) const {
    return git::git_stdout_trimmed(project(), {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}).has_value();
  }

  [[nodiscard]] std::string worktree_list() const {
    return git::git_stdout_trimmed(project(), {"worktree", "list", "--porcelain"}).value_or("");
  }

  // Another program acting while `worktree add` writes the new checkout,
  // stood in for by a smudge filter of the user's own on README.md that runs
  // `script` (in the new checkout, with the checkout's git variables unset)
  // before it passes the content through.
  void while_checking_out(const std::string& script) const {
    qz::testing::write_text_file(project() / ".git" / "info" / "attributes", "README.md filter=probe\n");
    user_config_.set("filter.probe.smudge", "(unset $(env | sed -n 's/^\\(GIT_[A-Z_]*\\)=.*/\\1/p'); " + script +
                                                ") >/dev/null 2>&1; cat");
  }

  qz::testing::UserGitConfig user_config_;
};

// A reviewed creation makes a managed worktree on the new branch, carrying
// the 28-byte proof in its private git folder and nothing in its status.
// The slots of the live source description: absent texts as None, present
// ones quoted with their escapes, so a crafted ref name cannot forge a slot.
TEST(LiveSourceDescription, TextsAreWrittenInTheirDebugForm) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "None"},
      {"abc", R"(Some("abc"))"},
      {"a\"b", R"(Some("a\"b"))"},
      {"back\\slash\ttab\r\n", R"(Some("back\\slash\ttab\r\n"))"},
      {std::string("nul\0bell\x07", 9), R"(Some("nul\0bell\u{7}"))"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(optional_debug(text), expected);
}

TEST_F(IsolatedWorktreeTest, ReviewedCreationPublishesTheProof) {
  const auto made = create_reviewed_isolated_worktree(request("  session/one ", review()));
  ASSERT_THAT(made, IsOk());
  const fs::path path = made->path;
  EXPECT_EQ(path, session_worktree_path(root(), project(), "session/one"));
  EXPECT_EQ(made->branch, "session/one");
  EXPECT_EQ(made->head, git::git_stdout_trimmed(project(), {"rev-parse", "HEAD"}));
  EXPECT_EQ(made->head->size(), 64U);  // a SHA-256 repository
  EXPECT_TRUE(made->managed);
  EXPECT_FALSE(made->is_main);

  const auto git_dir = git::git_stdout_trimmed(path, {"rev-parse", "--absolute-git-dir"});
  ASSERT_TRUE(git_dir);
  const std::string proof = qz::testing::read_text_file(fs::path(*git_dir) / kCleanupProofTag);
  EXPECT_EQ(proof.size(), 28U);
  EXPECT_EQ(proof, std::string(kCleanupProofTag) + "\n");
  EXPECT_EQ(git::git_stdout_trimmed(path, {"status", "--porcelain"}), std::nullopt);
  EXPECT_FALSE(checkout_keep_reason(path, WorktreeCleanupMode::kAutomatic).has_value());
}

// A commit after the review fails stale before anything is created.
TEST_F(IsolatedWorktreeTest, ACommitAfterTheReviewFailsStaleLeavingNothing) {
  const auto reviewed = review();
  repo_.commit_file("later.txt", "later\n", "after review");
  const auto made = create_reviewed_isolated_worktree(request("stale", reviewed));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind, git::GitOpErrorKind::kDirtyTree);
  EXPECT_EQ(made.error().message,
            "WORKTREE_SOURCE_STALE: The project changed after you reviewed it. Review the current files before "
            "creating the isolated workspace.");
  const auto head = git::git_stdout_trimmed(project(), {"rev-parse", "HEAD"}).value();
  EXPECT_THAT(made.error().raw, ::testing::StartsWith("expected HEAD " + *reviewed.head_sha + ", snapshot "));
  EXPECT_THAT(made.error().raw, ::testing::HasSubstr("; found HEAD Some(\"" + head + "\"), snapshot Some(\""));
  EXPECT_FALSE(branch_exists("stale"));
  EXPECT_FALSE(fs::exists(session_worktree_path(root(), project(), "stale")));
  EXPECT_EQ(worktree_list().find("stale"), std::string::npos);
}

// A checkout the failed add left with an untracked file (git was stopped
// halfway, after something wrote in the new checkout) is kept, with its
// branch, and reported in the machine-readable incomplete-rollback message.
TEST_F(IsolatedWorktreeTest, AnUntrackedFileInAHalfMadeCheckoutKeepsItAndSaysSo) {
  // The filter's parent is the checkout git runs for `worktree add`; the
  // add itself is stopped, so git cleans nothing up.
  while_checking_out("echo draft > notes.txt; kill -KILL $(cut -d' ' -f4 /proc/$PPID/stat)");
  const auto made = create_reviewed_isolated_worktree(request("half", review()));
  ASSERT_FALSE(made.has_value());
  const auto path = session_worktree_path(root(), project(), "half");
  EXPECT_EQ(made.error().kind, git::GitOpErrorKind::kUnknown);
  EXPECT_EQ(made.error().message, "worktreeAddRollbackIncomplete:{\"operation\":\"create\",\"worktreePath\":\"" +
                                      path.string() + "\",\"branch\":\"half\",\"retryable\":false}");
  EXPECT_EQ(qz::testing::read_text_file(path / "notes.txt"), "draft\n");
  EXPECT_TRUE(branch_exists("half"));
}

// A commit that lands while the worktree is being added is caught after the
// add; the clean new worktree and its branch are rolled back.
TEST_F(IsolatedWorktreeTest, ACommitDuringTheAddIsCaughtAndRolledBack) {
  while_checking_out("cd " + qz::testing::shell_quote(project().string()) + " && git commit -q --allow-empty -m racing");
  const auto reviewed = review();
  const auto made = create_reviewed_isolated_worktree(request("racing", reviewed));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind, git::GitOpErrorKind::kDirtyTree);
  EXPECT_EQ(made.error().message,
            "WORKTREE_SOURCE_STALE: The project changed while the isolated workspace was being created. Review the "
            "current files and try again.");
  EXPECT_THAT(made.error().raw, ::testing::StartsWith("expected created/source HEAD " + *reviewed.head_sha +
                                                      ", snapshot " + *reviewed.source_snapshot_sha));
  EXPECT_THAT(made.error().raw, ::testing::HasSubstr("; created HEAD Some(\"" + *reviewed.head_sha + "\"); live source HEAD Some(\""));
  EXPECT_FALSE(branch_exists("racing"));
  EXPECT_FALSE(fs::exists(session_worktree_path(root(), project(), "racing")));
}

// A failed add is rolled back completely: folder, registration and branch
// (git fails the checkout when a required filter of the user's fails).
TEST_F(IsolatedWorktreeTest, ACleanFailedAddIsRolledBackCompletely) {
  qz::testing::write_text_file(project() / ".git" / "info" / "attributes", "README.md filter=broken\n");
  user_config_.set("filter.broken.smudge", "exit 3");
  user_config_.set("filter.broken.required", "true");
  const auto made = create_isolated_worktree(project(), "clean-fail", std::nullopt);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message, "Couldn't create the isolated workspace.");
  EXPECT_FALSE(branch_exists("clean-fail"));
  EXPECT_FALSE(fs::exists(session_worktree_path(root(), project(), "clean-fail")));
  EXPECT_EQ(worktree_list().find("clean-fail"), std::string::npos);
}

// A start revision that git would read as an option never reaches `worktree add`.
TEST_F(IsolatedWorktreeTest, StartRevisionIsResolvedBeforeTheAdd) {
  const auto base = git::git_stdout_trimmed(project(), {"rev-parse", "HEAD"}).value();
  repo_.commit_file("second.txt", "2\n", "second");
  const auto from_base = create_isolated_worktree(project(), "from-base", base.substr(0, 12));
  ASSERT_THAT(from_base, IsOk());
  EXPECT_EQ(from_base->head, base);

  const auto option_like = create_isolated_worktree(project(), "option-like", std::string("--lock"));
  ASSERT_FALSE(option_like.has_value());
  EXPECT_EQ(option_like.error().message, "Couldn't create the isolated workspace.");
  EXPECT_EQ(option_like.error().raw, "Git revision \"--lock\" does not resolve to a commit.");
  EXPECT_FALSE(branch_exists("option-like"));
}

// A worktree whose folder was deleted by hand leaves its registration
// behind; the prune that runs beside the checks has dropped it by the time
// the add makes a worktree at the same path again.
TEST_F(IsolatedWorktreeTest, AStaleRegistrationAtTheSamePathIsPrunedBeforeTheAdd) {
  const auto first = create_isolated_worktree(project(), "again", std::nullopt);
  ASSERT_THAT(first, IsOk());
  fs::remove_all(first->path);
  ASSERT_TRUE(git::run_git_text(project(), {"update-ref", "-d", "refs/heads/again"}).success);
  ASSERT_THAT(worktree_list(), ::testing::HasSubstr(first->path));

  const auto second = create_isolated_worktree(project(), "again", std::nullopt);
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->path, first->path);
  EXPECT_TRUE(fs::exists(fs::path(second->path) / "README.md"));
}

// Refusals before anything is created: their kinds, messages and raw texts.
TEST_F(IsolatedWorktreeTest, RefusalsBeforeTheAdd) {
  repo_.git("branch taken");
  const auto reviewed = review();
  struct Case {
    std::string name;
    ReviewedWorktreeRequest request;
    git::GitOpErrorKind kind;
    std::string message;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"blank branch", request("   ", reviewed), git::GitOpErrorKind::kInvalidName,
       "Give the isolated workspace a branch name.", ""},
      {"space in branch", request("two words", reviewed), git::GitOpErrorKind::kInvalidName,
       "That branch name won't work \u2014 avoid spaces and symbols like ~ ^ : ? *.", ""},
      {"existing branch", request("taken", reviewed), git::GitOpErrorKind::kBranchExists,
       "A branch called \"taken\" already exists.", ""},
      {"no review", request("x", {}), git::GitOpErrorKind::kDirtyTree,
       "WORKTREE_SOURCE_STALE: Review the current project before creating this isolated workspace.",
       "A committed source checkout requires the complete HEAD, snapshot, and source-state precondition tuple."},
      {"review without state", request("x", {reviewed.head_sha, reviewed.source_snapshot_sha, std::nullopt}),
       git::GitOpErrorKind::kInvalidName, "The isolated-workspace source review is incomplete. Review the project again.",
       "WORKTREE_SOURCE_STALE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = create_reviewed_isolated_worktree(c.request);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind, c.kind);
    EXPECT_EQ(made.error().message, c.message);
    if (c.name != "space in branch") {
      EXPECT_EQ(made.error().raw, c.raw);
    }
  }
  EXPECT_FALSE(fs::exists(root() / project_worktree_key(project())));
}

// A configured root inside the project is refused before anything is created.
TEST(IsolatedWorktreeRootTest, AConfiguredRootInsideTheProjectIsRefused) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a");
  qz::testing::ScopedTempDir data;
  qz::testing::ScopedEnv data_env("QUILLARBOR_APP_DATA_DIR", data.path().string());
  qz::testing::ScopedEnv home_env("QUILLARBOR_HOME", std::nullopt);
  qz::testing::write_text_file(data.path() / "settings.json",
                               "{\"isolatedWorktreeRoot\": \"" + (repo.path() / "wt").string() + "\"}");
  const auto made = create_isolated_worktree(repo.path(), "inside", std::nullopt);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message, "The isolated workspace location overlaps the project.");
  EXPECT_EQ(made.error().raw, "Choose a dedicated folder in Settings that neither contains nor is inside the project.");
  EXPECT_FALSE(fs::exists(repo.path() / "wt"));
}

TEST(IsolatedWorktreeEmptyTest, NotARepositoryAndNoCommits) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env("QUILLARBOR_HOME", home.path().string());
  qz::testing::ScopedTempDir plain;
  auto outside = create_isolated_worktree(plain.path(), "x", std::nullopt);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().kind, git::GitOpErrorKind::kNotARepo);
  EXPECT_EQ(outside.error().message, "This folder is not a Git repository.");

  qz::testing::GitRepo empty;
  auto unborn = create_isolated_worktree(empty.path(), "x", std::nullopt);
  ASSERT_FALSE(unborn.has_value());
  EXPECT_EQ(unborn.error().kind, git::GitOpErrorKind::kNoCommits);
  EXPECT_EQ(unborn.error().message, "Save a first checkpoint before creating an isolated workspace.");
  EXPECT_EQ(unborn.error().raw, "Git revision \"HEAD\" does not resolve to a tree.");

  empty.commit_file("top.txt", "t");
  fs::create_directories(empty.path() / "untracked");
  auto folder = create_isolated_worktree(empty.path() / "untracked", "x", std::nullopt);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message,
            "Save the opened project in a Git commit before creating an isolated workspace.");
  EXPECT_EQ(folder.error().raw, "Git revision \"HEAD\" does not contain project path \"untracked\".");
}

// A project in a sub-folder of its repository works in the same sub-folder of the worktree.
TEST_F(IsolatedWorktreeTest, SubFolderProjectSharesIntoItsWorkspace) {
  repo_.commit_file("apps/web/package.json", "{}\n", "web");
  qz::testing::write_text_file(project() / ".gitignore", ".env*\nnode_modules/\n");
  repo_.git("add .gitignore");
  repo_.git("commit -q -m ignore");
  qz::testing::write_text_file(project() / "apps" / "web" / ".env.local", "SECRET=1\n");
  const auto made = create_isolated_worktree(project() / "apps" / "web", "web", std::nullopt);
  ASSERT_THAT(made, IsOk());
  const fs::path workspace = fs::path(made->path) / "apps" / "web";
  EXPECT_TRUE(fs::is_symlink(workspace / ".env.local"));
  EXPECT_EQ(qz::testing::read_text_file(workspace / ".env.local"), "SECRET=1\n");
}

}  // namespace
}  // namespace qz::worktree
