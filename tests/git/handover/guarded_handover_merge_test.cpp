/*
 * Runs guarded_handover_merge against a test repository, once with SHA-1 and once with SHA-256
 * object IDs. The fixture records both branch tips before the call, request() turns them into the
 * reviewed state, and rev() reads the refs back afterwards for comparison. The tests cover a
 * successful merge, an edit slipped in through the after_ref_update hook, and refusals that must
 * leave main where it was.
 */
#include "git/handover/guarded_handover_merge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::IsOk;

// "main" checked out at B, "feature" at T touching another file.
class GuardedHandoverMerge : public ::testing::TestWithParam<std::string> {
 protected:
  // main gets no commit after feature branches off, so its tip is an ancestor of feature and a
  // plain git merge would fast-forward. The merge tests depend on that shape.
  GuardedHandoverMerge() {
    repo_.commit_file("base.txt", "b\n", "base");
    repo_.git("switch -q -c feature");
    repo_.commit_file("feature.txt", "f\n", "feature");
    repo_.git("switch -q main");
    base_ = rev("main");
    tip_ = rev("feature");
  }
  std::string rev(const std::string& what) const { return git_stdout_trimmed(repo_.path(), {"rev-parse", what}).value(); }
  // The blanks around the branch names and the upper-case source tip are deliberate: the success
  // test expects plain "main" and the lower-case tip back.
  GuardedHandoverMergeRequest request() const {
    return {.source_branch = " feature ", .source_tip = upper(tip_), .expected_base_branch = "main ",
            .expected_base_head = base_};
  }
  static std::string upper(std::string id) {
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
  }

  testing::GitRepo repo_{GetParam()};
  std::string base_;
  std::string tip_;
};

INSTANTIATE_TEST_SUITE_P(ObjectFormats, GuardedHandoverMerge, ::testing::Values("sha1", "sha256"));

TEST_P(GuardedHandoverMerge, AnAlreadyContainedBaseStillGetsATwoParentMerge) {
  auto merged = guarded_handover_merge(repo_.path(), request());
  ASSERT_THAT(merged, IsOk());
  EXPECT_EQ(merged->branch, "main");
  EXPECT_EQ(merged->source_tip, tip_);
  EXPECT_EQ(merged->post_merge_head, rev("main"));
  EXPECT_EQ(rev("main^1"), base_);
  // After a fast-forward main^1 would be the base as well, because that is feature's only parent.
  // Only main^2 tells a real merge commit apart.
  EXPECT_EQ(rev("main^2"), tip_);
  EXPECT_TRUE(std::filesystem::exists(repo_.path() / "feature.txt"));
  EXPECT_EQ(repo_.git_output("status --porcelain"), "");
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / ".git" / "HEAD.lock"));
}

TEST_P(GuardedHandoverMerge, AnEditBetweenTheRefMoveAndTheSyncRestoresTheRefAndKeepsTheEdit) {
  auto gap = request();
  gap.after_ref_update = [&] { repo_.write("base.txt", "edited in the gap\n"); };
  auto refused = guarded_handover_merge(repo_.path(), gap);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kDirtyTree);
  EXPECT_EQ(refused.error().message,
            "The base checkout changed while the merge was being synchronized. Every local edit was preserved and the "
            "base ref was restored.");
  EXPECT_EQ(refused.error().files, std::vector<std::string>{"base.txt"});
  // main is back at the old base, and the committed base.txt still reads "b\n" while the file on
  // disk holds the edit, so the edit was neither lost nor committed.
  EXPECT_EQ(rev("main"), base_);
  EXPECT_EQ(repo_.git_output("show main:base.txt"), "b\n");
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / "feature.txt"));
  std::ifstream edited(repo_.path() / "base.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(edited), {}), "edited in the gap\n");
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / ".git" / "HEAD.lock"));
}

TEST_P(GuardedHandoverMerge, RefusesBeforeAnyWriteWhenTheReviewNoLongerHolds) {
  struct Case {
    const char* name;
    std::function<void()> change;
    GitOpErrorKind kind;
  };
  const Case cases[] = {
      {"dirty base", [&] { repo_.write("base.txt", "dirty\n"); }, GitOpErrorKind::kDirtyTree},
      {"source moved", [&] { repo_.git("update-ref refs/heads/feature " + base_); }, GitOpErrorKind::kBranchMismatch},
      {"other branch", [&] { repo_.git("switch -q feature"); }, GitOpErrorKind::kBranchMismatch},
  };
  for (const auto& c : cases) {
    // Undoes the previous case. The switch must come first, because reset --hard moves whichever
    // branch is checked out, and the "other branch" case leaves feature checked out.
    repo_.git("switch -q -f main");
    repo_.git("reset -q --hard " + base_);
    repo_.git("update-ref refs/heads/feature " + tip_);
    c.change();
    // The request is built after the change but from IDs recorded in the constructor, so it still
    // describes the state before it.
    auto refused = guarded_handover_merge(repo_.path(), request());
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().kind, c.kind) << c.name;
    EXPECT_EQ(rev("main"), base_) << c.name;
  }
}

}  // namespace
}  // namespace qz::git
