/*
 * Checks how the text of a failed remote command is sorted into an error kind, and how the tip of
 * one remote branch is looked up. The first test hands raw Git output straight to the classifier
 * and needs no repository. The second works against the fixture's origin, so the expected object
 * id is read from that origin and is not written down here.
 */
#include "git/expert/remote_probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expert_test_support.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

TEST(ClassifyExpertRemoteFailure, SignInFailuresWinOverMovedRemotes) {
  // The row with both "non-fast-forward" and "Authentication failed" fixes the precedence, and the
  // oddly cased first row requires matching that ignores case. Empty text and a timeout fit
  // neither group and stay kUnknown.
  const std::pair<std::string, GitOpErrorKind> cases[] = {
      {"fatal: AuthenticaTION Failed for 'https://***@host/r.git/'", GitOpErrorKind::kAuthentication},
      {"error: The requested URL returned error: HTTP 403", GitOpErrorKind::kAuthentication},
      {"fatal: could not read Username for 'https://host': terminal prompts disabled", GitOpErrorKind::kAuthentication},
      {"! [rejected] main -> main (fetch first)", GitOpErrorKind::kNonFastForward},
      {"! [rejected] main -> main (stale info)", GitOpErrorKind::kNonFastForward},
      {"non-fast-forward, and then: Authentication failed", GitOpErrorKind::kAuthentication},
      {"", GitOpErrorKind::kUnknown},
      {"git timed out after 60s: git push origin main", GitOpErrorKind::kUnknown},
  };
  for (const auto& [raw, kind] : cases) {
    SCOPED_TRACE(raw);
    const GitOpError error = classify_expert_remote_failure("Couldn't push.", raw);
    EXPECT_EQ(error.kind, kind);
    EXPECT_EQ(error.message, "Couldn't push.");
    EXPECT_EQ(error.raw, raw);
    EXPECT_TRUE(error.files.empty());
  }
}

// The tip of exactly the asked branch; a longer name beside it does not count.
TEST(ProbeRemoteBranchOid, ReadsExactlyOneTip) {
  testing::RepoWithOrigin fixture;
  // main2 begins with main, so a lookup by prefix would find two refs and could not name a single
  // tip.
  fixture.repo().git("push -q origin main:refs/heads/main2");
  EXPECT_THAT(probe_remote_branch_oid(fixture.path(), "origin", "refs/heads/main"),
              testing::HasValue(fixture.remote_tip("main")));

  auto missing = probe_remote_branch_oid(fixture.path(), "origin", "refs/heads/nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, GitOpErrorKind::kBranchNotFound);
  EXPECT_EQ(missing.error().message, "Remote branch 'refs/heads/nothing' does not exist or is ambiguous.");
  EXPECT_EQ(missing.error().raw, "ls-remote did not return exactly one immutable branch object");

  auto unknown_remote = probe_remote_branch_oid(fixture.path(), "elsewhere", "refs/heads/main");
  ASSERT_FALSE(unknown_remote.has_value());
  EXPECT_EQ(unknown_remote.error().message, "Couldn't verify branch 'refs/heads/main' on remote 'elsewhere'.");
}

}  // namespace
}  // namespace qz::git
