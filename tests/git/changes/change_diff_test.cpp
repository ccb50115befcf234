/*
 * Reads the diff of one changed file, on its staged or unstaged side, from real repositories in
 * both object formats. A side either offers hunks with stable ids, gives a reason why it can only
 * be handled whole, or is refused with an error. The tests write files, move them between working
 * tree and index with git, and load the diff again after each move.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/changes/change_diff.hpp"
#include "git/changes/change_list.hpp"
#include "git/guards/write_guards.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::IsOk;
using Area = GitChangeArea;

class ChangeDiff : public ::testing::TestWithParam<std::string> {
 protected:
  // Built anew for each test, with the object format taken from the test parameter.
  GitRepo repo_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(ObjectFormats, ChangeDiff, ::testing::Values("sha1", "sha256"));

// A modified tracked file offers its hunks; reading twice gives the same
// identities, and the staged side of the same text gives others.
TEST_P(ChangeDiff, ModifiedFileOffersStableHunksPerSide) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\n";
  repo_.commit_file("größe.txt", text);
  std::string edited = text;
  edited.replace(edited.find("line 1\n"), 7, "line one\n");
  edited.replace(edited.find("line 18\n"), 8, "line eighteen\n");
  repo_.write("größe.txt", edited);

  auto diff = load_git_change_diff(repo_.path(), "größe.txt", Area::kUnstaged);
  ASSERT_THAT(diff, IsOk());
  EXPECT_EQ(diff->path, "größe.txt");
  EXPECT_FALSE(diff->binary);
  EXPECT_FALSE(diff->truncated);
  EXPECT_TRUE(diff->hunk_mutation_supported);
  EXPECT_EQ(diff->hunk_unsupported_reason, std::nullopt);
  ASSERT_EQ(diff->hunks.size(), 2u);
  EXPECT_THAT(diff->diff, ::testing::HasSubstr("+line eighteen\n"));
  auto changes = capture_git_state_proof(repo_.path());
  ASSERT_THAT(changes, IsOk());
  // Nothing was written between the two reads, so the proof handed out with the diff must equal
  // one captured on its own.
  EXPECT_EQ(changes->proof, diff->proof);

  auto again = load_git_change_diff(repo_.path(), "größe.txt", Area::kUnstaged);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->hunks, diff->hunks);

  repo_.git("add -A");
  auto staged = load_git_change_diff(repo_.path(), "größe.txt", Area::kStaged);
  ASSERT_THAT(staged, IsOk());
  ASSERT_EQ(staged->hunks.size(), 2u);
  // After "add -A" the index holds the edited text, so HEAD against index shows the same hunk that
  // index against working tree did. The id must still differ, or a hunk picked on one side could
  // be taken for its twin on the other.
  EXPECT_EQ(staged->hunks[0].content, diff->hunks[0].content);
  EXPECT_NE(staged->hunks[0].id, diff->hunks[0].id);
}

// Sides that are offered only as whole files say why, and the diff text is
// still there.
TEST_P(ChangeDiff, WholeFileSidesGiveTheirReason) {
  repo_.commit_file("old.txt", "rename me\nplease\n");
  // The explicit length 4 is needed because the data starts with a NUL, where a plain C string
  // would end at once. The NUL also makes git treat the file as binary.
  repo_.commit_file("image.bin", std::string("\0\1\2\3", 4));
  repo_.git("mv old.txt new.txt");
  repo_.write("image.bin", std::string("\0\1\2\4", 4));
  repo_.write("fresh.txt", "untracked\n");

  struct Case {
    const char* path;
    Area area;
    const char* reason;
    const char* in_diff;
    bool binary;
  };
  const Case cases[] = {
      {"fresh.txt", Area::kUnstaged, "Untracked files must be staged as complete files first.", "+untracked\n", false},
      {"new.txt", Area::kStaged, "Renames and copies must be staged or unstaged as complete files.", "rename from old.txt",
       false},
      {"image.bin", Area::kUnstaged, "Binary files must be staged or unstaged as complete files.", "GIT binary patch",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto diff = load_git_change_diff(repo_.path(), c.path, c.area);
    ASSERT_THAT(diff, IsOk());
    EXPECT_EQ(diff->hunk_unsupported_reason, c.reason);
    EXPECT_FALSE(diff->hunk_mutation_supported);
    EXPECT_TRUE(diff->hunks.empty());
    EXPECT_THAT(diff->diff, ::testing::HasSubstr(c.in_diff));
    EXPECT_EQ(diff->binary, c.binary);
  }
}

TEST_P(ChangeDiff, RefusesStaleSidesAndBadPaths) {
  repo_.commit_file("a.txt", "1\n");
  repo_.commit_file("same.txt", "same\n");
  repo_.write("a.txt", "2\n");
  testing::ScopedTempDir plain;

  // The first two rows differ in what is stale: a.txt is changed but has nothing staged, while
  // same.txt has no change on either side. Each gets its own message, and both name the file in
  // the error.
  const std::tuple<std::filesystem::path, std::string, Area, GitOpError> cases[] = {
      {repo_.path(), "a.txt", Area::kStaged,
       build_git_failure(GitOpErrorKind::kStalePreview, "That file is no longer staged.", "", {"a.txt"})},
      {repo_.path(), "same.txt", Area::kUnstaged,
       build_git_failure(GitOpErrorKind::kStalePreview,
                         "That file is no longer part of the reviewed changes. Refresh Git and try again.", "",
                         {"same.txt"})},
      {repo_.path(), "../a.txt", Area::kUnstaged,
       build_git_failure(GitOpErrorKind::kInvalidName, "The selected file is outside this repository.", "../a.txt")},
      {plain.path(), "a.txt", Area::kUnstaged,
       build_git_failure(GitOpErrorKind::kNotARepo, "This folder is not a Git repository.")},
  };
  for (const auto& [folder, path, area, error] : cases) {
    SCOPED_TRACE(path);
    auto diff = load_git_change_diff(folder, path, area);
    ASSERT_FALSE(diff.has_value());
    EXPECT_EQ(diff.error(), error);
  }

  // Staging moves the only edit into the index, so a.txt is still a changed file but its unstaged
  // side is now empty.
  repo_.git("add a.txt");
  auto unstaged = load_git_change_diff(repo_.path(), "a.txt", Area::kUnstaged);
  ASSERT_FALSE(unstaged.has_value());
  EXPECT_EQ(unstaged.error().message, "That file no longer has unstaged changes.");
}

}  // namespace
}  // namespace qz::git
