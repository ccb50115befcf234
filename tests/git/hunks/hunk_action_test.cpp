#include "git/hunks/hunk_action.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "git/changes/change_diff.hpp"
#include "git/changes/change_list.hpp"
#include "git/changes/diff_hunks.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/index/index_test_support.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/user_git_config.hpp"

namespace qz::git {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using index_testing::git_out;
using index_testing::index_leftovers;
using index_testing::numbered_lines;
using testing::GitRepo;
using testing::IsOk;
using testing::read_text_file;

constexpr std::string_view kChangedWhileApplying =
    "The repository changed while the hunk was being applied. The previous staged-file selection was restored; "
    "refresh and review the diff again.";

// What the interface saw: the proof of the change list and the hunks of
// one side of one file.
struct Review {
  GitStateProof proof;
  std::vector<GitDiffHunk> hunks;
};

Review review(const std::filesystem::path& repo, const std::string& path, GitChangeArea area) {
  Review seen;
  auto changes = capture_git_state_proof(repo);
  EXPECT_THAT(changes, IsOk());
  if (!changes.has_value()) return seen;
  seen.proof = changes->proof;
  for (const auto& entry : changes->files) {
    if (entry.path != path) continue;
    auto diff = load_side_diff(repo, path, area, entry, changes->files);
    EXPECT_THAT(diff, IsOk());
    auto hunks = parse_diff_hunks(area, path, diff.value_or(""));
    EXPECT_THAT(hunks, IsOk());
    seen.hunks = hunks.value_or(std::vector<GitDiffHunk>{});
  }
  return seen;
}

class HunkActionTest : public ::testing::TestWithParam<std::string> {
 protected:
  HunkActionTest() : repo_(GetParam()) {
    repo_.commit_file("notes.txt", numbered_lines(20));
    repo_.commit_file("other.txt", "other\n");
    repo_.write("notes.txt", numbered_lines(20, 2, 18));
  }

  [[nodiscard]] std::string live_index() const { return read_text_file(repo_.path() / ".git" / "index"); }

  // The worktree lifecycle lock file lives in a private home, not the user's.
  testing::ScopedTempDir home_;
  testing::ScopedEnv env_{"QUILLARBOR_HOME", home_.path().string()};
  GitRepo repo_;
};

// One hunk goes into the index and back out; the other hunk and the
// working tree are never touched, and nothing is left behind.
TEST_P(HunkActionTest, StagesAndUnstagesExactlyOneHunk) {
  const Review unstaged = review(repo_.path(), "notes.txt", GitChangeArea::kUnstaged);
  ASSERT_EQ(unstaged.hunks.size(), 2u);
  auto staged = run_hunk_action(repo_.path(), "notes.txt", unstaged.hunks[0].id, unstaged.proof, true);
  ASSERT_THAT(staged, IsOk());
  EXPECT_EQ(staged->message, "Staged one hunk in notes.txt.");
  EXPECT_EQ(staged->undo, std::nullopt);
  EXPECT_EQ(staged->new_sha, git_out(repo_.path(), {"rev-parse", "HEAD"}).substr(0, staged->new_sha->size()));
  EXPECT_EQ(staged->branch, "main");
  const std::string cached = git_out(repo_.path(), {"diff", "--cached"});
  EXPECT_THAT(cached, HasSubstr("+changed 2"));
  EXPECT_THAT(cached, Not(HasSubstr("changed 18")));
  EXPECT_EQ(read_text_file(repo_.path() / "notes.txt"), numbered_lines(20, 2, 18));
  EXPECT_THAT(index_leftovers(repo_), IsEmpty());

  const Review reviewed = review(repo_.path(), "notes.txt", GitChangeArea::kStaged);
  ASSERT_EQ(reviewed.hunks.size(), 1u);
  auto unstaged_again = run_hunk_action(repo_.path(), "notes.txt", reviewed.hunks[0].id, reviewed.proof, false);
  ASSERT_THAT(unstaged_again, IsOk());
  EXPECT_EQ(unstaged_again->message, "Unstaged one hunk in notes.txt.");
  EXPECT_EQ(git_out(repo_.path(), {"diff", "--cached"}), "");
  EXPECT_THAT(index_leftovers(repo_), IsEmpty());
}

// An action killed midway left its private files in the git folder for
// good; the next action removes them, and keeps one that another action is
// writing now.
TEST_P(HunkActionTest, TheNextActionRemovesWhatAKilledOneLeft) {
  const std::filesystem::path git_dir = repo_.path() / ".git";
  const std::vector<std::string> left = {"quillarbor-hunk-index-AbC123", "quillarbor-hunk-verification-XyZ789",
                                         ".index.0123456789abcdef.tmp"};
  for (const auto& name : left) {
    testing::write_text_file(git_dir / name, "left");
    std::filesystem::last_write_time(git_dir / name,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  testing::write_text_file(git_dir / "quillarbor-hunk-index-Fresh1", "in flight");
  const Review unstaged = review(repo_.path(), "notes.txt", GitChangeArea::kUnstaged);
  ASSERT_EQ(unstaged.hunks.size(), 2u);
  ASSERT_THAT(run_hunk_action(repo_.path(), "notes.txt", unstaged.hunks[0].id, unstaged.proof, true), IsOk());
  EXPECT_EQ(index_leftovers(repo_), std::vector<std::string>{"quillarbor-hunk-index-Fresh1"});
}

// Refusals before publication leave the staged-file selection exactly as it
// was; each names the file only where the user can act on it.
TEST_P(HunkActionTest, RefusalsLeaveTheIndexAlone) {
  const Review seen = review(repo_.path(), "notes.txt", GitChangeArea::kUnstaged);
  ASSERT_FALSE(seen.hunks.empty());
  const std::string id = seen.hunks[0].id;
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  GitStateProof moved = seen.proof;
  moved.working_tree_sha += "0";

  struct Case {
    const char* name;
    std::string path;
    std::string hunk_id;
    GitStateProof proof;
    bool stage;
    GitOpErrorKind kind;
    std::string message;
    std::vector<std::string> files;
  };
  const std::vector<std::string> notes{"notes.txt"};
  const Case cases[] = {
      {"63 characters", "notes.txt", id.substr(1), seen.proof, true, GitOpErrorKind::kInvalidName,
       "That hunk identity is invalid. Refresh the diff and try again.", {}},
      {"65 characters", "notes.txt", id + "a", seen.proof, true, GitOpErrorKind::kInvalidName,
       "That hunk identity is invalid. Refresh the diff and try again.", {}},
      {"not hexadecimal", "notes.txt", "g" + id.substr(1), seen.proof, true, GitOpErrorKind::kInvalidName,
       "That hunk identity is invalid. Refresh the diff and try again.", {}},
      {"upper case matches no hunk", "notes.txt", upper, seen.proof, true, GitOpErrorKind::kStalePreview,
       "That hunk changed after you reviewed it. Refresh the diff and try again.", notes},
      {"the other side's hunk", "notes.txt", id, seen.proof, false, GitOpErrorKind::kStalePreview,
       "That file is no longer staged.", notes},
      {"a moved proof", "notes.txt", id, moved, true, GitOpErrorKind::kStalePreview,
       "The working tree changed after it was reviewed. Refresh Git and try again.", {}},
      {"an unchanged file", "other.txt", id, seen.proof, true, GitOpErrorKind::kStalePreview,
       "That file is no longer part of the reviewed changes. Refresh Git and try again.", {"other.txt"}},
      {"outside the repository", "../notes.txt", id, seen.proof, true, GitOpErrorKind::kInvalidName,
       "The selected file is outside this repository.", {}},
  };
  const std::string before = live_index();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_hunk_action(repo_.path(), c.path, c.hunk_id, c.proof, c.stage);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().files, c.files);
    EXPECT_EQ(live_index(), before);
    EXPECT_THAT(index_leftovers(repo_), IsEmpty());
  }
}

// A file whose diff also changes the mode is refused as a whole-file change.
TEST_P(HunkActionTest, AModeChangeIsNotSplitIntoHunks) {
  std::filesystem::permissions(repo_.path() / "notes.txt", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  const Review seen = review(repo_.path(), "notes.txt", GitChangeArea::kUnstaged);
  ASSERT_FALSE(seen.hunks.empty());
  auto result = run_hunk_action(repo_.path(), "notes.txt", seen.hunks[0].id, seen.proof, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (GitOpError{GitOpErrorKind::kInvalidName,
                                        "Mode changes must be staged or unstaged as complete files.",
                                        "unsupported partial-index file shape",
                                        {"notes.txt"}}));
}

// Git's own lock means another git is writing: the hunk is refused and the
// lock file is not ours to remove.
TEST_P(HunkActionTest, AHeldIndexLockRefusesTheHunkAndStays) {
  const Review seen = review(repo_.path(), "notes.txt", GitChangeArea::kUnstaged);
  ASSERT_FALSE(seen.hunks.empty());
  const std::string before = live_index();
  repo_.write(".git/index.lock", "another git");
  auto result = run_hunk_action(repo_.path(), "notes.txt", seen.hunks[0].id, seen.proof, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(read_text_file(repo_.path() / ".git" / "index.lock"), "another git");
  EXPECT_EQ(live_index(), before);
}

// Another program acting while the published index is verified. It is
// stood in for by a clean filter of the user's own configuration on
// notes.txt, which git runs while it hashes the working tree; it acts only
// while our index.lock exists (the moment after publication) and then lets
// the content through unchanged.
class HunkVerificationTest : public HunkActionTest {
 protected:
  void run_while_published(const std::string& shell_lines) {
    repo_.write(".git/while-published.sh",
                "if [ -e .git/index.lock ] && [ ! -e .git/acted ]; then\n" + shell_lines +
                    "\n: > .git/acted\nfi\ncat\n");
    repo_.write(".gitattributes", "notes.txt filter=probe\n");
    repo_.git("add .gitattributes");
    repo_.git("commit -q -m attributes");
    user_config_.set("filter.probe.clean", "sh .git/while-published.sh");
  }

  testing::UserGitConfig user_config_;
};

// A newer index written after publication is kept, not rolled back over.
TEST_P(HunkVerificationTest, ANewerIndexAfterPublicationIsKept) {
  // A valid index that differs from both ours and the reviewed one.
  repo_.write("other.txt", "theirs\n");
  repo_.git("add other.txt");
  std::filesystem::copy_file(repo_.path() / ".git" / "index", repo_.path() / ".git" / "newer-index");
  repo_.git("reset -q -- other.txt");
  repo_.write("other.txt", "other\n");
  run_while_published("cp .git/newer-index .git/index");
  const Review seen = review(repo_.path(), "notes.txt", GitChangeArea::kUnstaged);
  ASSERT_FALSE(seen.hunks.empty());

  auto result = run_hunk_action(repo_.path(), "notes.txt", seen.hunks[0].id, seen.proof, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(result.error().message,
            "The repository changed while the hunk was being verified. Quillarbor preserved the newer staged-file "
            "selection; refresh Git before continuing.");
  EXPECT_EQ(live_index(), read_text_file(repo_.path() / ".git" / "newer-index"));
  EXPECT_THAT(index_leftovers(repo_), IsEmpty());
}

// A working tree that moved after publication puts the reviewed selection back.
TEST_P(HunkVerificationTest, AWorkingTreeThatMovedRestoresThePreviousIndex) {
  run_while_published("echo more >> other.txt");
  const Review seen = review(repo_.path(), "notes.txt", GitChangeArea::kUnstaged);
  ASSERT_FALSE(seen.hunks.empty());
  const std::string before = live_index();

  auto result = run_hunk_action(repo_.path(), "notes.txt", seen.hunks[0].id, seen.proof, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(result.error().message, kChangedWhileApplying);
  EXPECT_THAT(result.error().raw, ::testing::StartsWith("expected HEAD Some(\"" + *seen.proof.head_sha +
                                                         "\"), worktree " + seen.proof.working_tree_sha));
  EXPECT_EQ(live_index(), before);
  EXPECT_THAT(index_leftovers(repo_), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, HunkActionTest, ::testing::Values("sha1", "sha256"));
INSTANTIATE_TEST_SUITE_P(ObjectFormats, HunkVerificationTest, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
