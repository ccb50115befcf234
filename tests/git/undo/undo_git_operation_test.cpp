#include "git/undo/undo_git_operation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::IsOk;

class UndoGitOperation : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    repo_.commit_file("a.txt", "one\n", "first");
    first_ = head();
    repo_.commit_file("a.txt", "two\n", "second");
  }
  std::string head() const { return git_stdout_trimmed(repo_.path(), {"rev-parse", "HEAD"}).value_or(""); }
  std::optional<std::string> branch() const {
    return git_stdout_trimmed(repo_.path(), {"symbolic-ref", "-q", "--short", "HEAD"});
  }
  // A token as the write would have left it: HEAD and branch as they are now.
  UndoToken current(std::string op, std::string prev_sha) const {
    return UndoToken{.op = std::move(op), .prev_branch = branch(), .prev_sha = std::move(prev_sha),
                     .branch_name = std::nullopt, .undoable = true, .expected_branch = branch(),
                     .expected_sha = head(), .branch_sha = std::nullopt};
  }
  Result<GitOpResult, GitOpError> undo(const UndoToken& token) const { return undo_git_operation(repo_.path(), token); }

  testing::GitRepo repo_{GetParam()};
  std::string first_;
};

TEST_P(UndoGitOperation, CommitUndoKeepsTheFileChangesAndCannotRunTwice) {
  const auto token = current("commit", first_);
  auto undone = undo(token);
  ASSERT_THAT(undone, IsOk());
  EXPECT_EQ(undone->message, "Commit undone \u2014 your file changes are kept.");
  EXPECT_EQ(undone->new_sha, first_);
  EXPECT_EQ(undone->branch, "main");
  EXPECT_FALSE(undone->undo.has_value());
  EXPECT_EQ(testing::read_text_file(repo_.path() / "a.txt"), "two\n");
  // The staged change is what the commit held.
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"diff", "--cached", "--name-only"}), "a.txt");

  auto again = undo(token);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, GitOpErrorKind::kUnsafeUndo);
  EXPECT_EQ(again.error().message, "New commits were created after this action, so Undo was not run.");
}

TEST_P(UndoGitOperation, MergeUndoReturnsToTheCommitBefore) {
  auto undone = undo(current("merge", first_));
  ASSERT_THAT(undone, IsOk());
  EXPECT_EQ(undone->message, "Undone \u2014 back to where you were.");
  EXPECT_EQ(head(), first_);
  EXPECT_EQ(testing::read_text_file(repo_.path() / "a.txt"), "one\n");
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"status", "--porcelain"}), std::nullopt);
}

TEST_P(UndoGitOperation, SwitchUndoReturnsToThePreviousBranch) {
  repo_.git("switch -q -c feature");
  auto token = current("switch", first_);
  token.prev_branch = "main";
  auto undone = undo(token);
  ASSERT_THAT(undone, IsOk());
  EXPECT_EQ(undone->message, "Switched back to \"main\".");
  EXPECT_EQ(undone->new_sha, std::nullopt);
  EXPECT_EQ(undone->branch, "main");
  EXPECT_EQ(branch(), "main");
}

TEST_P(UndoGitOperation, CreateBranchUndoDeletesAnUnchangedBranchAndKeepsAMovedOne) {
  const std::string before = head();
  repo_.git("switch -q -c topic");
  auto token = current("createBranch", before);
  token.prev_branch = "main";
  token.branch_name = "topic";
  token.branch_sha = before;
  auto undone = undo(token);
  ASSERT_THAT(undone, IsOk());
  EXPECT_EQ(undone->message, "Undone.");
  EXPECT_EQ(branch(), "main");
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"branch", "--list", "topic"}), std::nullopt);

  // A branch that received a commit is kept; the checkout still goes back.
  repo_.git("switch -q -c moved");
  repo_.commit_file("b.txt", "b\n");
  repo_.git("switch -q moved");
  auto moved = current("createBranch", before);
  moved.prev_branch = "main";
  moved.branch_name = "moved";
  moved.branch_sha = before;
  auto refused = undo(moved);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (GitOpError{GitOpErrorKind::kUnsafeUndo,
                                         "Branch \"moved\" has changed since it was created, so it was not deleted.",
                                         "", {}}));
  EXPECT_EQ(branch(), "main");
  EXPECT_TRUE(git_stdout_trimmed(repo_.path(), {"branch", "--list", "moved"}).has_value());
}

TEST_P(UndoGitOperation, DeleteBranchUndoRestoresTheTipDespiteUncommittedFiles) {
  repo_.write("a.txt", "dirty\n");
  auto token = current("deleteBranch", first_);
  token.prev_branch = std::nullopt;
  token.branch_name = "gone";
  auto undone = undo(token);
  ASSERT_THAT(undone, IsOk());
  EXPECT_EQ(undone->message, "Restored branch \"gone\".");
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"rev-parse", "gone"}), first_);
}

TEST_P(UndoGitOperation, ValuesThatLookLikeOptionsAreNeverReadAsOptions) {
  auto commit = current("commit", "--hard");
  auto refused = undo(commit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Couldn't undo the commit.");
  auto restore = current("deleteBranch", first_);
  restore.branch_name = "-D";
  EXPECT_FALSE(undo(restore).has_value());
  EXPECT_EQ(testing::read_text_file(repo_.path() / "a.txt"), "two\n");
}

struct Refusal {
  const char* name;
  void (*change)(UndoToken&, const testing::GitRepo&);
  GitOpErrorKind kind;
  const char* message;
  std::vector<std::string> files;
  const char* raw = "";
};

TEST_P(UndoGitOperation, RefusesStaleUnsafeAndUnknownTokensWithoutChangingAnything) {
  const std::vector<Refusal> cases = {
      {"not undoable, even when stale", [](UndoToken& t, const testing::GitRepo&) {
         t.undoable = false;
         t.expected_sha = "0";
       }, GitOpErrorKind::kUnknown, "This action can't be undone.", {}},
      {"op in another letter case", [](UndoToken& t, const testing::GitRepo&) { t.op = "Commit"; },
       GitOpErrorKind::kUnknown, "Don't know how to undo that.", {}, "Commit"},
      {"no expected HEAD", [](UndoToken& t, const testing::GitRepo&) { t.expected_sha = std::nullopt; },
       GitOpErrorKind::kUnsafeUndo,
       "This Undo action is no longer current. Review the repository before changing history.", {}},
      {"another branch", [](UndoToken& t, const testing::GitRepo&) { t.expected_branch = "other"; },
       GitOpErrorKind::kUnsafeUndo, "The checkout is no longer on branch \"other\", so Undo was not run.", {}},
      {"a modified file", [](UndoToken&, const testing::GitRepo& repo) { repo.write("a.txt", "edited\n"); },
       GitOpErrorKind::kUnsafeUndo,
       "There are new uncommitted files. Commit or discard them before undoing this Git action.", {"a.txt"}},
      {"first commit", [](UndoToken& t, const testing::GitRepo&) { t.prev_sha = ""; }, GitOpErrorKind::kUnsafeUndo,
       "The first commit cannot be safely undone from this action.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::GitRepo repo(GetParam());
    repo.commit_file("a.txt", "one\n");
    const auto before = git_stdout_trimmed(repo.path(), {"rev-parse", "HEAD"}).value();
    repo.commit_file("a.txt", "two\n");
    UndoToken token{.op = "commit", .prev_branch = "main", .prev_sha = before, .branch_name = std::nullopt,
                    .undoable = true, .expected_branch = "main",
                    .expected_sha = git_stdout_trimmed(repo.path(), {"rev-parse", "HEAD"}), .branch_sha = std::nullopt};
    c.change(token, repo);
    const auto head_before = git_stdout_trimmed(repo.path(), {"rev-parse", "HEAD"});
    auto refused = undo_git_operation(repo.path(), token);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (GitOpError{c.kind, c.message, c.raw, c.files}));
    EXPECT_EQ(git_stdout_trimmed(repo.path(), {"rev-parse", "HEAD"}), head_before);
  }
}

TEST(UndoGitOperationFolder, AFolderOutsideGitIsNotARepository) {
  testing::ScopedTempDir plain;
  auto refused = undo_git_operation(plain.path(), UndoToken{.op = "commit", .prev_sha = "", .undoable = true});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kNotARepo);
}

TEST(UndoTokenRecord, ReadsTheShortArrayFormAndRefusesATooShortOne) {
  auto five = json::decode_text<UndoToken>(R"(["commit","main","abc",null,true])");
  ASSERT_THAT(five, IsOk());
  EXPECT_EQ(five->prev_sha, "abc");
  EXPECT_FALSE(five->expected_sha.has_value());
  EXPECT_FALSE(json::decode_text<UndoToken>(R"(["commit","main","abc",null])").has_value());
  auto missing = json::decode_text<UndoToken>(R"({"op":"commit","undoable":true})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().display(), ::testing::HasSubstr("missing field `prevSha`"));
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, UndoGitOperation, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
