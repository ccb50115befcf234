/*
 * Runs a force push in two steps against a real bare remote: prepare_force_push records a proof of
 * what was reviewed, and force_push_with_lease pushes only while that proof still holds. The
 * fixture rewrites a pushed commit so that local and remote tips differ, and drives time through a
 * manual clock. Each refusal test spoils one thing, such as the phrase, the age, the target, the
 * remote tip or the configuration, and leaves the rest valid, so the error shows which check
 * answered.
 */
#include "git/expert/force_push.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expert_test_support.hpp"
#include "git/expert/remote_config.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

// Unix time in milliseconds; the age limits below are counted from it.
constexpr std::int64_t kPreparedAt = 1'800'000'000'000;

// `branch` pushed, then rewritten locally (amended) so only a force push
// can publish it; answers the prepared proof.
class ForcePushTest : public ::testing::Test {
 protected:
  // The push has to come before the amend: origin then keeps the first version of the commit while
  // HEAD is its replacement, so neither contains the other. The configuration snapshot is read
  // last, after the checkout, because its proof records the current branch. Pass "main" to stay on
  // the branch the fixture already checked out.
  Result<ForcePushProof, GitOpError> prepare_rewritten(const std::string& branch) {
    if (branch != "main") fixture_.repo().git("checkout -q -b " + branch);
    fixture_.repo().commit_file("f.txt", "one\n", "one");
    fixture_.repo().git("push -q origin " + branch);
    fixture_.repo().git("commit -q --amend -m rewritten");
    auto listed = read_remote_config_snapshot(fixture_.path());
    EXPECT_TRUE(listed.has_value());
    const ExpertRefTarget target{.kind = ExpertRefKind::kLocalBranch,
                                 .name = branch,
                                 .oid = testing::git_line(fixture_.repo(), "rev-parse HEAD")};
    return prepare_force_push(fixture_.path(), "origin", target, listed->proof, clock_);
  }

  // Sets an absolute time, so calls do not add up and the clock may also go back before the
  // preparation.
  void at_millis(std::int64_t millis) { clock_.set(time::from_unix_millis(millis)); }

  testing::RepoWithOrigin fixture_;
  time::ManualClock clock_{time::from_unix_millis(kPreparedAt)};
};

TEST_F(ForcePushTest, ExactConfirmationPushesAndTheRemoteIsReadBack) {
  auto proof = prepare_rewritten("feature");
  ASSERT_TRUE(proof.has_value()) << proof.error().message << proof.error().raw;
  EXPECT_EQ(proof->prepared_at, kPreparedAt);
  EXPECT_EQ(proof->required_confirmation, "FORCE PUSH origin/feature");
  EXPECT_FALSE(proof->protected_branch);
  EXPECT_EQ(proof->remote_sha, fixture_.remote_tip("feature"));
  EXPECT_NE(proof->local_sha, proof->remote_sha);

  // The phrase is compared exactly: neither other letter case nor a trailing space is forgiven.
  // These refusals do not use up the proof, which is pushed successfully below.
  for (const char* typed : {"force push origin/feature", "FORCE PUSH origin/feature "}) {
    auto refused = force_push_with_lease(fixture_.path(), *proof, typed, clock_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, GitOpErrorKind::kInvalidName);
    EXPECT_EQ(refused.error().message, "Type 'FORCE PUSH origin/feature' exactly to confirm the force push.");
  }
  // Two minutes is the last accepted age; one millisecond more is refused in the next test.
  at_millis(kPreparedAt + 120'000);
  auto pushed = force_push_with_lease(fixture_.path(), *proof, "FORCE PUSH origin/feature", clock_);
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message << pushed.error().raw;
  EXPECT_EQ(pushed->message, "Updated 'origin/feature' with force-with-lease.");
  EXPECT_EQ(pushed->previous_remote_sha, proof->remote_sha);
  // Asks the bare repository itself rather than the local tracking ref, so the push is proved to
  // have arrived.
  EXPECT_EQ(fixture_.remote_tip("feature"), proof->local_sha);
}

// The remote's default branch is protected: a wrong phrase says so.
TEST_F(ForcePushTest, ProtectedBranchAndLeaseAge) {
  auto proof = prepare_rewritten("main");
  ASSERT_TRUE(proof.has_value()) << proof.error().message << proof.error().raw;
  // The fixture points origin/HEAD at main, which is what makes this branch protected while
  // "feature" above is not.
  EXPECT_TRUE(proof->protected_branch);
  auto wrong_case = force_push_with_lease(fixture_.path(), *proof, "Force Push origin/main", clock_);
  ASSERT_FALSE(wrong_case.has_value());
  // On an unprotected branch the same mistake answers kInvalidName.
  EXPECT_EQ(wrong_case.error().kind, GitOpErrorKind::kProtectedBranch);

  // Each time is one millisecond outside the accepted window, which runs from 5,000 ms before the
  // preparation to 120,000 ms after it. The phrase typed is the right one, so only the age can
  // cause the refusal.
  const std::int64_t stale_times[] = {kPreparedAt + 120'001, kPreparedAt - 5'001};
  for (std::int64_t now : stale_times) {
    at_millis(now);
    auto stale = force_push_with_lease(fixture_.path(), *proof, "FORCE PUSH origin/main", clock_);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().message, "The force-push lease changed after it was reviewed. Refresh Git and try again.");
  }
  // 5 s ahead is tolerated: the check goes on to the confirmation.
  at_millis(kPreparedAt - 5'000);
  auto tolerated = force_push_with_lease(fixture_.path(), *proof, "no", clock_);
  ASSERT_FALSE(tolerated.has_value());
  EXPECT_EQ(tolerated.error().kind, GitOpErrorKind::kProtectedBranch);

  // Only remote_ref is altered, and the phrase still matches the proof. The clock stands at the
  // tolerated edge, so the age check lets the call through to the target check.
  ForcePushProof other_target = *proof;
  other_target.remote_ref = "refs/heads/elsewhere";
  auto retargeted = force_push_with_lease(fixture_.path(), other_target, "FORCE PUSH origin/main", clock_);
  ASSERT_FALSE(retargeted.has_value());
  EXPECT_EQ(retargeted.error().message, "The force-push target changed after it was reviewed. Refresh Git and try again.");
}

// Someone else pushed after the preparation: refused before pushing.
TEST_F(ForcePushTest, ARemoteThatMovedIsNotOverwritten) {
  auto proof = prepare_rewritten("feature");
  ASSERT_TRUE(proof.has_value()) << proof.error().message;
  // The second repository builds on the fetched tip, so its own push is a plain fast-forward that
  // moves the remote past the prepared proof.
  testing::GitRepo other;
  other.git("fetch -q " + testing::shell_quote(fixture_.remote_url()) + " feature");
  other.git("checkout -q -b feature FETCH_HEAD");
  other.commit_file("g.txt", "g\n");
  other.git("push -q " + testing::shell_quote(fixture_.remote_url()) + " feature");
  // Read before the attempt, so the last comparison shows that the refused push left the other
  // commit in place.
  const std::string moved_tip = fixture_.remote_tip("feature");

  auto refused = force_push_with_lease(fixture_.path(), *proof, "FORCE PUSH origin/feature", clock_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kNonFastForward);
  EXPECT_EQ(refused.error().raw, "expected " + proof->remote_sha + ", found " + moved_tip);
  EXPECT_EQ(fixture_.remote_tip("feature"), moved_tip);
}

TEST_F(ForcePushTest, AnyConfigurationChangeMakesTheProofStale) {
  auto proof = prepare_rewritten("feature");
  ASSERT_TRUE(proof.has_value()) << proof.error().message;
  // The key has nothing to do with remotes, yet the proof covers it. Code that writes local
  // configuration between preparing and pushing therefore has to prepare again.
  fixture_.repo().git("config --local core.unrelated yes");
  auto refused = force_push_with_lease(fixture_.path(), *proof, "FORCE PUSH origin/feature", clock_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "The remote configuration changed after it was reviewed. Refresh Git and try again.");
}

TEST_F(ForcePushTest, PreparationNeedsTheCheckedOutBranchAndARemoteBranch) {
  const std::string head = testing::git_line(fixture_.repo(), "rev-parse HEAD");
  // Creates the branch at HEAD without checking it out, so the oid in the target is right and only
  // the checked-out branch is wrong.
  fixture_.repo().git("branch other");
  auto listed = read_remote_config_snapshot(fixture_.path());
  ASSERT_TRUE(listed.has_value());
  auto not_checked_out = prepare_force_push(
      fixture_.path(), "origin", {.kind = ExpertRefKind::kLocalBranch, .name = "other", .oid = head}, listed->proof,
      clock_);
  ASSERT_FALSE(not_checked_out.has_value());
  EXPECT_EQ(not_checked_out.error().message, "Check out the reviewed local branch before preparing its force push.");

  fixture_.repo().git("checkout -q other");
  // The proof records the checked-out branch, so it is read again after the checkout. What remains
  // wrong is that "other" was never pushed to origin.
  listed = read_remote_config_snapshot(fixture_.path());
  ASSERT_TRUE(listed.has_value());
  auto not_on_remote = prepare_force_push(
      fixture_.path(), "origin", {.kind = ExpertRefKind::kLocalBranch, .name = "other", .oid = head}, listed->proof,
      clock_);
  ASSERT_FALSE(not_on_remote.has_value());
  EXPECT_EQ(not_on_remote.error().message, "Couldn't refresh 'origin/other' before preparing the force push.");
}

}  // namespace
}  // namespace qz::git
