/*
 * Covers saving a handover note as a commit of its own, and the slug that goes into its file name.
 * The fixture leaves a change of the user staged, and reviewed() captures branch, HEAD and
 * worktree tree at the moment it is called. Tests save that request as it is, or alter the request
 * or the repository first, and expect either one commit with just the note or a refusal that
 * writes nothing.
 */
#include "git/handover/handover_artifact.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "git/handover/handover_file.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::IsOk;

TEST(HandoverSlug, KeepsAsciiLettersAndDigitsAndFoldsTheRest) {
  EXPECT_EQ(handover_slug("Feature/ABC_1"), "feature-abc-1");
  // Bytes outside ASCII count as separators: the leading dashes and the first letter vanish, the
  // second letter becomes one dash, and the closing dashes are cut. The literal is split because
  // the c of "code" would otherwise be read as another hex digit of the escape before it.
  EXPECT_EQ(handover_slug("--\xC3\x9Cn\xC3\xAF" "code--"), "n-code");
  // With no letter or digit left the slug falls back to a fixed word, so it is not empty.
  EXPECT_EQ(handover_slug("!!!"), "branch");
  EXPECT_EQ(handover_slug(std::string(100, 'a')), std::string(64, 'a'));
}

// A session checkout on "Feature/ABC_1" with one staged change of the user.
class HandoverArtifact : public ::testing::TestWithParam<std::string> {
 protected:
  // The staged edit makes the index differ from HEAD, so a save that simply committed the index
  // would take the user's change along and fail the tests.
  HandoverArtifact() {
    repo_.commit_file("a.txt", "a\n", "base");
    repo_.git("switch -q -c Feature/ABC_1");
    repo_.write("a.txt", "staged by the user\n");
    repo_.git("add a.txt");
  }
  std::optional<std::string> git(const GitArgs& args) const { return git_stdout_trimmed(repo_.path(), args); }
  // The tree stands for all files as add -A would record them now, so call this before any change
  // that should count as made after the review. The blanks around branch and HEAD must be
  // tolerated, while those at the end of the default markdown must survive.
  HandoverArtifactRequest reviewed(std::string markdown = "# Goal\nShip it.  \n") const {
    return {.worktree = repo_.path(),
            .expected_branch = " Feature/ABC_1 ",
            .expected_head = " " + git({"rev-parse", "HEAD"}).value() + " ",
            .expected_worktree_tree = write_head_tree_index(repo_.path(), {"add", "-A"}).value(),
            .markdown = std::move(markdown)};
  }
  bool handover_folder_exists() const { return std::filesystem::exists(repo_.path() / ".quillarbor/handovers"); }

  testing::GitRepo repo_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(ObjectFormats, HandoverArtifact, ::testing::Values("sha1", "sha256"));

TEST_P(HandoverArtifact, CommitsOnlyTheNoteOnTopOfTheReviewedCommit) {
  const auto request = reviewed();
  const auto parent = git({"rev-parse", "HEAD"}).value();
  auto saved = save_handover_artifact(request);
  ASSERT_THAT(saved, IsOk());
  EXPECT_THAT(saved->relative_path, StartsWith(".quillarbor/handovers/"));
  // This is the slug of "Feature/ABC_1", set between dashes in the file name.
  EXPECT_THAT(saved->relative_path, HasSubstr("-feature-abc-1-"));
  EXPECT_EQ(git({"rev-parse", "HEAD"}), saved->commit_sha);
  EXPECT_EQ(git({"rev-parse", "HEAD^"}), parent);
  // diff-tree lists what HEAD changes against its parent, so equality with one path shows that
  // a.txt did not get in.
  EXPECT_EQ(git({"diff-tree", "--root", "--no-commit-id", "--name-only", "-r", "HEAD"}), saved->relative_path);
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), "handover: continue from Feature/ABC_1");
  // Byte for byte, trailing blanks included, in the commit and on disk.
  EXPECT_EQ(run_git_raw(repo_.path(), {"show", "HEAD:" + saved->relative_path}), request.markdown);
  std::ifstream file(repo_.path() / saved->relative_path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), request.markdown);
  // The user's staged change stays staged and uncommitted; the note shows no change.
  EXPECT_EQ(git({"status", "--porcelain"}), "M  a.txt");
}

TEST_P(HandoverArtifact, RefusesBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::function<void(HandoverArtifactRequest&)> change;
    GitOpErrorKind kind;
  };
  const std::vector<Case> cases{
      {"blank markdown", [](auto& r) { r.markdown = "  \n\t\n"; }, GitOpErrorKind::kInvalidName},
      {"no branch", [](auto& r) { r.expected_branch = " "; }, GitOpErrorKind::kInvalidName},
      {"other branch", [](auto& r) { r.expected_branch = "main"; }, GitOpErrorKind::kBranchMismatch},
      {"upper-case head",
       [](auto& r) {
         // Blanks around the ID are tolerated but its case is not folded, so an upper-case ID
         // counts as a different commit.
         for (char& c : r.expected_head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       GitOpErrorKind::kBranchMismatch},
      {"subfolder", [&](auto& r) { r.worktree = repo_.path() / "sub"; }, GitOpErrorKind::kInvalidName},
      {"files changed", [&](auto&) { repo_.write("late.txt", "added after review\n"); }, GitOpErrorKind::kDirtyTree},
  };
  // The folder has to exist, so that the refusal is about being below the top level and not about
  // a missing path. Git does not track empty folders, so it leaves the reviewed tree alone.
  std::filesystem::create_directories(repo_.path() / "sub");
  for (const auto& c : cases) {
    // The cases share one repository without a reset, so the one that adds a file comes last. The
    // request is taken before the change, so its tree does not contain late.txt.
    auto request = reviewed();
    c.change(request);
    auto refused = save_handover_artifact(request);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().kind, c.kind) << c.name;
    EXPECT_FALSE(handover_folder_exists()) << c.name;
  }
}

TEST_P(HandoverArtifact, ASymlinkedQuillarborFolderIsRefused) {
  testing::ScopedTempDir elsewhere;
  // The link exists before reviewed() runs and is therefore part of the reviewed tree. The refusal
  // is thus about the link, not about changed files.
  std::filesystem::create_directory_symlink(elsewhere.path(), repo_.path() / ".quillarbor");
  auto refused = save_handover_artifact(reviewed());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kInvalidName);
  EXPECT_EQ(refused.error().message,
            "The handover folder is a symbolic link. Replace it with a normal project folder before continuing.");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST_P(HandoverArtifact, ACommitMadeAfterReviewIsKeptAndNothingIsWritten) {
  // Committing the staged edit leaves the files as they were, so the reviewed tree still matches.
  // Only HEAD differs, which is why the kind is a branch mismatch and not a dirty tree.
  const auto request = reviewed();
  // A commit made after review moves the branch: refused, nothing left.
  repo_.git("commit -q -m user");
  auto refused = save_handover_artifact(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kBranchMismatch);
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), "user");
  EXPECT_FALSE(handover_folder_exists());
}

}  // namespace
}  // namespace qz::git
