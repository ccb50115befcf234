#include "git/paths/display_path.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/utf8.hpp"
#include "git/changes/change_diff.hpp"
#include "git/changes/change_list.hpp"
#include "git/changes/path_staging.hpp"
#include "git/diffs/git_diff_result.hpp"
#include "git/diffs/worktree_diff.hpp"
#include "git/discard/discard_path.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/hunks/hunk_action.hpp"
#include "git/probes/git_probes.hpp"
#include "git/scan/session_change_scan.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::HasError;
using testing::IsOk;

constexpr const char* kUndecodable =
    "This file's name is not valid UTF-8 text, so it can't be diffed, staged or discarded here. Rename the file, or "
    "use Git directly.";

// "bad\xff.txt" is shown as "bad\uFFFD.txt".
const std::string kBadName = "bad\xff.txt";
const std::string kShownName = "bad\xef\xbf\xbd.txt";

// A committed file whose name is not UTF-8, edited in the work tree.
class NonUtf8Name : public ::testing::Test {
 protected:
  NonUtf8Name() {
    repo_.commit_file(kBadName, "one\n", "base");
    repo_.commit_file("plain.txt", "one\n", "plain");
    repo_.write(kBadName, "one\nedited\n");
  }
  [[nodiscard]] GitChanges changes() const {
    auto read = load_git_changes(repo_.path());
    EXPECT_THAT(read, IsOk());
    return read.value_or(GitChanges{});
  }
  GitRepo repo_;
};

// The change list answered the raw bytes: JSON no reader accepts.
TEST_F(NonUtf8Name, TheChangeListIsValidTextThatShowsTheName) {
  const GitChanges list = changes();
  ASSERT_EQ(list.files.size(), 1u);
  EXPECT_EQ(list.files[0].path, kBadName);  // the operations keep git's bytes
  const std::string json = json::encode_text(list);
  EXPECT_TRUE(is_valid_utf8(json));
  EXPECT_THAT(json, ::testing::HasSubstr(R"({"path":")" + kShownName + R"(","originalPath":null,)"));

  repo_.git("mv " + testing::shell_quote(kBadName) + " " + testing::shell_quote("moved\xfe.txt"));
  const std::string moved = json::encode_text(changes());
  EXPECT_TRUE(is_valid_utf8(moved));
  EXPECT_THAT(moved, ::testing::HasSubstr(R"("originalPath":")" + kShownName + "\""));
}

// The path commands got the shown text back and answered "no longer part
// of the reviewed changes"; a name that looks the same in UTF-8 is refused
// too, since the text cannot tell the two apart.
TEST_F(NonUtf8Name, PathCommandsRefuseTheShownTextAndStageAllStillWorks) {
  repo_.commit_file(kShownName, "lookalike\n", "lookalike");
  repo_.write(kShownName, "lookalike edited\n");
  const GitChanges list = changes();
  ASSERT_EQ(list.files.size(), 2u);

  EXPECT_THAT(load_git_change_diff(repo_.path(), kShownName, GitChangeArea::kUnstaged), HasError(kUndecodable));
  EXPECT_THAT(discard_git_path_preview(repo_.path(), kShownName), HasError(kUndecodable));
  EXPECT_THAT(discard_git_path(repo_.path(), DiscardRequest{.path = kShownName, .expected_proof = list.proof}),
              HasError(kUndecodable));
  EXPECT_THAT(run_hunk_action(repo_.path(), kShownName, std::string(64, '0'), list.proof, true),
              HasError(kUndecodable));
  auto refused = stage_git_paths(repo_.path(), {kShownName}, list.proof);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().files, std::vector<std::string>{kShownName});
  EXPECT_EQ(repo_.git_output("diff --cached --name-only"), "");

  ASSERT_THAT(stage_all_git_changes(repo_.path(), list.proof), IsOk());
  const GitChanges staged = changes();
  EXPECT_EQ(staged.staged_count, 2u);
  EXPECT_THAT(unstage_selected_paths(repo_.path(), {kShownName}, staged.proof), HasError(kUndecodable));
}

// The listings were decoded before the sides were read: the name lost its
// bytes and both texts came back empty.
TEST_F(NonUtf8Name, DiffsReadBothSidesByTheBytes) {
  repo_.git("commit -q -a -m edit");
  const GitDiffResult commit = read_commit_diff(repo_.path(), "HEAD");
  ASSERT_EQ(commit.files.size(), 1u);
  EXPECT_EQ(commit.files[0].path, kShownName);
  EXPECT_EQ(commit.files[0].old_content, "one\n");
  EXPECT_EQ(commit.files[0].new_content, "one\nedited\n");

  testing::ScopedTempDir place;
  const auto worktree = place.path() / "wt";
  repo_.git("worktree add -q --detach " + testing::shell_quote(worktree.string()) + " HEAD~1");
  std::ofstream(worktree / kBadName, std::ios::binary) << "worktree side\n";
  const GitDiffResult side = read_worktree_diff(repo_.path(), worktree);
  ASSERT_EQ(side.files.size(), 1u);
  EXPECT_EQ(side.files[0].path, kShownName);
  EXPECT_EQ(side.files[0].new_content, "worktree side\n");
}

// Readers that hand names to the interface give text, never the raw bytes.
TEST_F(NonUtf8Name, NameListsForTheInterfaceAreText) {
  repo_.write("new\xfe.txt", "fresh\n");
  const std::vector<std::string> shown = {kShownName, "new\xef\xbf\xbd.txt"};
  EXPECT_THAT(git_status_porcelain(repo_.path()), ::testing::UnorderedElementsAreArray(shown));
  auto scanned = scan_session_workspace_changes(
      "s", SessionWorkspace{.session_id = "s", .project_path = repo_.path().string(), .isolation = "none"});
  ASSERT_THAT(scanned, IsOk());
  for (const SessionChangeEntry& entry : scanned->changes) EXPECT_TRUE(is_valid_utf8(entry.path)) << entry.path;
  auto dirty = require_clean_working_tree(changes().files, "rebasing");
  ASSERT_FALSE(dirty.has_value());
  EXPECT_THAT(dirty.error().files, ::testing::UnorderedElementsAreArray(shown));
}

}  // namespace
}  // namespace qz::git
