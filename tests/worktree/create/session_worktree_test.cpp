/*
 * Runs session requests against a real Git repository and checks which outcome each one ends in: a
 * prepared worktree, the shared folder, or a failure with exact text. The fixture can first make
 * an earlier checkout, then build a request that asks for it back, either strictly as for a
 * handover or leniently. Steps inside a test build on the branches and checkouts left by the steps
 * before them, so their order matters. The error formatting and the strict handover check are also
 * called directly.
 */
#include "worktree/create/session_worktree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/runner/git_wrappers.hpp"
#include "support/text_file.hpp"
#include "worktree/managed_repo_fixture.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

// Both helpers take the path from earlier(), so a request points at the checkout the test made, or
// at nothing when add_earlier() was not called.
class SessionWorktreeTest : public testing::ManagedRepoTest {
 protected:
  [[nodiscard]] fs::path earlier() const { return root() / "k" / "earlier"; }
  // The -b option creates the branch, so the name must not exist yet. It goes into the command
  // unquoted, unlike the path, so pass plain names without spaces.
  void add_earlier(const std::string& branch) const {
    fs::create_directories(earlier().parent_path());
    repo_.git("worktree add -q -b " + branch + " " + qz::testing::shell_quote(earlier().string()));
  }
  // The branch argument is the one expected in the earlier checkout; "fresh" is used only when a
  // non-strict request gives up on reattaching and creates a new worktree.
  [[nodiscard]] SessionWorktreeRequest reattach(const std::string& branch, bool strict) const {
    return {.project = project(),
            .branch = "fresh",
            .reattach_path = earlier().string(),
            .reattach_branch = branch,
            .strict = strict};
  }
};

TEST(GitOpErrorTextTest, JoinsTheTrimmedRawText) {
  using git::GitOpError;
  // The raw text is trimmed before it is joined, so "  detail \n" adds just "detail"; a raw text
  // of blanks adds neither dash nor detail.
  EXPECT_EQ(git_op_error_text(GitOpError{.message = "Couldn't.", .raw = "  detail \n"}), "Couldn't. \u2014 detail");
  EXPECT_EQ(git_op_error_text(GitOpError{.message = "Couldn't.", .raw = "   "}), "Couldn't.");
  // Messages that carry a prefix and a JSON payload pass through unchanged, since appending the
  // raw "x" would spoil the payload for a reader that parses it.
  EXPECT_EQ(git_op_error_text(GitOpError{.message = "lowDiskSpace:{}", .raw = "x"}), "lowDiskSpace:{}");
  EXPECT_EQ(git_op_error_text(GitOpError{.message = "worktreeAddRollbackIncomplete:{}", .raw = "x"}),
            "worktreeAddRollbackIncomplete:{}");
}

TEST_F(SessionWorktreeTest, FreshWorktreeAndTheSharedFallback) {
  const auto outcome = prepare_session_worktree({.project = project(), .branch = "fresh"});
  const auto* made = std::get_if<PreparedSessionWorktree>(&outcome);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->reattached);
  EXPECT_FALSE(made->recreated);
  // HEAD^{tree} names the tree of the commit, not the commit itself, so base_tree must hold a tree
  // id.
  EXPECT_EQ(made->base_tree, git::git_stdout_trimmed(project(), {"rev-parse", "HEAD^{tree}"}));

  qz::testing::ScopedTempDir plain;
  EXPECT_TRUE(std::holds_alternative<SharedWorkspaceFallback>(
      prepare_session_worktree({.project = plain.path(), .branch = "x", .allow_shared_fallback = true})));
  // The same kind of folder without allow_shared_fallback is refused: the fallback has to be asked
  // for.
  const auto refused = prepare_session_worktree({.project = plain.path(), .branch = "x"});
  ASSERT_TRUE(std::holds_alternative<SessionWorktreeFailed>(refused));
  EXPECT_EQ(std::get<SessionWorktreeFailed>(refused).message, "This folder is not a Git repository.");
  // An existing branch never falls back to the shared checkout.
  const auto taken = prepare_session_worktree({.project = project(), .branch = "fresh", .allow_shared_fallback = true});
  // The first call in this test created "fresh", which is what makes the name taken here.
  ASSERT_TRUE(std::holds_alternative<SessionWorktreeFailed>(taken));
  EXPECT_EQ(std::get<SessionWorktreeFailed>(taken).message, "A branch called \"fresh\" already exists.");
}

TEST_F(SessionWorktreeTest, ALiveEarlierWorktreeIsReattachedAsItIs) {
  add_earlier("session-1");
  const auto outcome = prepare_session_worktree(reattach("session-1", true));
  const auto* made = std::get_if<PreparedSessionWorktree>(&outcome);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->reattached);
  // Both sides are made canonical so that a symlink in the temporary path cannot make equal
  // directories look different.
  EXPECT_EQ(fs::canonical(made->worktree.path), fs::canonical(earlier()));
  EXPECT_EQ(made->worktree.branch, "session-1");
}

// A live worktree on another branch is kept; a handover fails, a normal session starts fresh.
TEST_F(SessionWorktreeTest, ALiveWorktreeOnAnotherBranchIsKept) {
  add_earlier("other");
  const auto strict = prepare_session_worktree(reattach("session-1", true));
  ASSERT_TRUE(std::holds_alternative<SessionWorktreeFailed>(strict));
  // The match stops at "path=" because the path that follows differs from run to run.
  EXPECT_THAT(std::get<SessionWorktreeFailed>(strict).message,
              ::testing::StartsWith("Couldn't reattach the exact handover workspace: The recovered isolated workspace "
                                    "is incomplete or belongs to another branch. Quillarbor kept it unchanged. \u2014 "
                                    "path="));
  // The checkout was added without a start point, so its branch "other" sits on the project's HEAD
  // and the expected hash can be read from there.
  EXPECT_THAT(std::get<SessionWorktreeFailed>(strict).message,
              ::testing::HasSubstr("locked=false head=Some(\"" +
                                   git::git_stdout_trimmed(project(), {"rev-parse", "HEAD"}).value() +
                                   "\") branch=Some(\"other\") expectedBranch=session-1"));

  // The strict failure above must not have created "fresh", or this request would fail on a taken
  // branch name.
  const auto normal = prepare_session_worktree(reattach("session-1", false));
  const auto* made = std::get_if<PreparedSessionWorktree>(&normal);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->recreated);
  EXPECT_EQ(made->worktree.branch, "fresh");
  EXPECT_TRUE(fs::exists(earlier() / "README.md"));
}

// A deleted checkout whose branch survives is added again at the same path;
// a deleted branch sends a normal session to a fresh worktree.
TEST_F(SessionWorktreeTest, ADeletedCheckoutIsReAddedOnItsBranch) {
  add_earlier("session-1");
  // Deleting the directory by hand leaves Git's registration and the branch behind, so the request
  // meets a stale entry and not an unknown path.
  fs::remove_all(earlier());
  const auto outcome = prepare_session_worktree(reattach("session-1", true));
  const auto* made = std::get_if<PreparedSessionWorktree>(&outcome);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->reattached);
  EXPECT_TRUE(fs::exists(earlier() / "README.md"));

  const auto gone = reattach_session_worktree(project(), root() / "k" / "missing", "no-such-branch");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, git::GitOpErrorKind::kBranchNotFound);
  SessionWorktreeRequest request = reattach("no-such-branch", false);
  // The earlier path is a live checkout again by now, so a path that does not exist is used to
  // leave the absent branch as the reason for starting fresh.
  request.reattach_path = (root() / "k" / "missing").string();
  const auto fresh = prepare_session_worktree(request);
  ASSERT_TRUE(std::holds_alternative<PreparedSessionWorktree>(fresh));
  EXPECT_TRUE(std::get<PreparedSessionWorktree>(fresh).recreated);
}

TEST_F(SessionWorktreeTest, StrictHandoverOnADetachedHead) {
  add_earlier("session-1");
  // The entry is filled in by hand: the checkout on disk is on session-1, yet the missing branch
  // in the entry decides the answer. The requested name is trimmed before it is compared and
  // reported.
  git::WorktreeListEntry entry{.path = earlier().string(), .branch = std::nullopt, .head = std::nullopt};
  EXPECT_EQ(verify_strict_handover_worktree(earlier(), " session-1 ", entry),
            "Strict handover branch mismatch: requested session-1, reattached detached HEAD");
  entry.branch = "session-1";
  // The head is still unset here, so a matching branch is enough for the check to pass.
  EXPECT_EQ(verify_strict_handover_worktree(earlier(), "session-1", entry), std::nullopt);
}

}  // namespace
}  // namespace qz::worktree
