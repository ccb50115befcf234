/*
 * Checks discarding a single path in two steps: a preview describes the path and carries a proof
 * of the repository state, then a request built from that preview carries out the discard. Tracked
 * files go back to their staged content, while untracked ones are deleted, which also takes a
 * confirmation and the identity of the exact file. If the repository changed between the steps,
 * the request is refused and the path stays as it is.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/discard/discard_path.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::HasError;
using testing::IsOk;
using testing::read_text_file;

// Uses lstat because stat would follow the link and report its target. A missing path gives false.
bool path_is_link(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The member order matters: env_ takes its value from home_, so home_ must be built first.
// Destruction runs in reverse, so the variable is restored before its folder goes away. repo_
// comes last and is created with the variable already set.
class DiscardCommand : public ::testing::TestWithParam<std::string> {
 protected:
  testing::ScopedTempDir home_;
  testing::ScopedEnv env_{"QUILLARBOR_HOME", home_.path().string()};
  GitRepo repo_{GetParam()};

  // Builds the request that should succeed: confirmation set, proof and identity copied from the
  // preview. Tests then spoil one field at a time to reach a certain refusal.
  DiscardRequest confirm(const DiscardPathPreview& preview) const {
    return {preview.path, true, preview.proof, preview.target_identity};
  }
};

// A tracked file loses only its unstaged edit; the staged version stays and
// becomes the working-tree content.
TEST_P(DiscardCommand, TrackedEditFallsBackToTheIndex) {
  // Leaves three versions of a.txt: "one" in HEAD, "two" in the index, "three" on disk. Discarding
  // must yield "two"; getting "one" would mean the staged work was lost as well.
  repo_.commit_file("a.txt", "one\n");
  repo_.write("a.txt", "two\n");
  repo_.git("add a.txt");
  repo_.write("a.txt", "three\n");

  auto preview = discard_git_path_preview(repo_.path(), "a.txt");
  ASSERT_THAT(preview, IsOk());
  EXPECT_FALSE(preview->untracked);
  // Only an untracked file gets an identity, as deleting it leaves no copy in git to fall back on.
  EXPECT_FALSE(preview->target_identity.has_value());

  auto discarded = discard_git_path(repo_.path(), confirm(*preview));
  ASSERT_THAT(discarded, IsOk());
  EXPECT_EQ(discarded->message, "Discarded changes in a.txt.");
  EXPECT_EQ(discarded->branch, "main");
  EXPECT_EQ(read_text_file(repo_.path() / "a.txt"), "two\n");

  // Now only staged: nothing left to discard here.
  EXPECT_THAT(discard_git_path_preview(repo_.path(), "a.txt"),
              HasError("Only unstaged working-tree changes can be discarded here."));
}

// Walks through the refusals in the order they are made: confirmation, then file identity, then
// repository proof. The file stays on disk through all of them and goes only with a request from a
// fresh preview.
TEST_P(DiscardCommand, UntrackedFileNeedsConfirmationAndAnUnchangedRepository) {
  repo_.commit_file("a.txt", "one\n");
  repo_.write("new file.txt", "draft\n");

  auto preview = discard_git_path_preview(repo_.path(), "new file.txt");
  ASSERT_THAT(preview, IsOk());
  ASSERT_TRUE(preview->untracked);
  ASSERT_TRUE(preview->target_identity.has_value());

  auto unconfirmed = confirm(*preview);
  unconfirmed.confirmed_untracked_delete = false;
  EXPECT_THAT(discard_git_path(repo_.path(), unconfirmed),
              HasError("Confirm that you want to permanently delete this untracked file."));
  // The confirmation stays set here, so the request gets past that check and fails on the missing
  // identity.
  auto without_identity = confirm(*preview);
  without_identity.expected_target_identity.reset();
  auto missing = discard_git_path(repo_.path(), without_identity);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().raw, "discard confirmation omitted expected_target_identity");
  EXPECT_EQ(missing.error().message,
            "The exact untracked file identity is missing. Refresh Git and confirm the delete again.");
  // Compares the two refusals with each other: a missing identity and a missing confirmation must
  // share one error kind.
  EXPECT_EQ(missing.error().kind, discard_git_path(repo_.path(), unconfirmed).error().kind);
  EXPECT_EQ(missing.error().files, std::vector<std::string>{"new file.txt"});
  EXPECT_TRUE(std::filesystem::exists(repo_.path() / "new file.txt"));
  // Unconfirmed, the confirmation is asked for first, with or without the identity.
  without_identity.confirmed_untracked_delete = false;
  EXPECT_THAT(discard_git_path(repo_.path(), without_identity),
              HasError("Confirm that you want to permanently delete this untracked file."));

  // Edited after the preview (same length): the repository proof catches it first.
  repo_.write("new file.txt", "DRAFT\n");
  EXPECT_THAT(discard_git_path(repo_.path(), confirm(*preview)),
              HasError("The working tree changed after it was reviewed. Refresh Git and try again."));
  EXPECT_EQ(read_text_file(repo_.path() / "new file.txt"), "DRAFT\n");

  // The old request can't be used again, since its proof describes the tree before the edit. A new
  // preview picks up the current content.
  preview = discard_git_path_preview(repo_.path(), "new file.txt");
  ASSERT_THAT(preview, IsOk());
  ASSERT_THAT(discard_git_path(repo_.path(), confirm(*preview)), IsOk());
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / "new file.txt"));
}

// A link swapped in for the reviewed file between preview and discard is
// refused, and its target outside the repository survives.
TEST_P(DiscardCommand, LinkSwappedInAfterThePreviewIsRefused) {
  repo_.commit_file("a.txt", "one\n");
  testing::ScopedTempDir outside;
  // The outside file holds the same text as b.txt, so a check that followed the link and compared
  // only content would find no difference.
  std::ofstream(outside.path() / "keep.txt") << "precious\n";
  repo_.write("b.txt", "precious\n");

  auto preview = discard_git_path_preview(repo_.path(), "b.txt");
  ASSERT_THAT(preview, IsOk());
  // The file has to go first, because symlink fails if the path already exists.
  std::filesystem::remove(repo_.path() / "b.txt");
  ASSERT_EQ(::symlink((outside.path() / "keep.txt").c_str(), (repo_.path() / "b.txt").c_str()), 0);

  auto refused = discard_git_path(repo_.path(), confirm(*preview));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kStalePreview);
  // The refusal must leave both ends alone: the link is still there and the file it points to
  // keeps its text.
  EXPECT_TRUE(path_is_link(repo_.path() / "b.txt"));
  EXPECT_EQ(read_text_file(outside.path() / "keep.txt"), "precious\n");
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, DiscardCommand, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
