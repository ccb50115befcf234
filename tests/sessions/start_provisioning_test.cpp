/*
 * Follows the decisions made before a session starts, and the report given when undoing a failed
 * start is incomplete. Most helpers return either a cleaned value or a refusal text, and the tests
 * compare both exactly. Isolation is settled from the request, the fallback flag and the worktree
 * readiness; recovery, effort and model checks then guard single fields. The remaining tests fix
 * the branch name, the joined start context and the path and branch pair. The helpers are called
 * directly, without a repository or a stored session.
 */
#include "sessions/start_provisioning.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"

namespace qz::sessions {
namespace {

using qz::testing::HasError;
using qz::testing::HasValue;
namespace r = readiness;

constexpr const char* kIsolationRefusal = "isolation must be either `shared` or `worktree`";

// The isolation a start admits, with and without the automatic fall-back.
TEST(StartProvisioning, IsolationAndItsSharedFallback) {
  struct Case {
    std::optional<std::string> requested;
    bool fallback;
    std::optional<WorktreeReadiness> readiness;
    std::string expected;  // the isolation, or the refusal
  };
  // Readiness matters only when a worktree is asked for and the fallback is on; the other rows
  // pass none and still succeed. Then a project that cannot hold a worktree falls back to shared,
  // but missing readiness or a failed probe is an error, because neither proves that a worktree is
  // impossible. An absent request means shared, while an empty one is refused, and "Worktree"
  // fails on its capital.
  const std::vector<Case> cases = {
      {std::nullopt, false, std::nullopt, "shared"},
      {" shared ", true, std::nullopt, "shared"},
      {"worktree", false, std::nullopt, "worktree"},
      {" worktree ", true, r::NoStartPoint{}, "shared"},
      {"worktree", true, r::NotWorkTree{}, "shared"},
      {"worktree", true, r::ProjectAbsentAtStart{}, "shared"},
      {"worktree", true, r::Ready{}, "worktree"},
      {"worktree", true, std::nullopt, "Worktree readiness is required for automatic shared fallback"},
      {"worktree", true, r::ProbeFailed{"git broke"},
       "Couldn't verify the opened project for disk admission: git broke"},
      {"Worktree", false, std::nullopt, kIsolationRefusal},
      {"", false, std::nullopt, kIsolationRefusal},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.requested.value_or("<absent>"));
    auto isolation = normalize_session_isolation(each.requested, each.fallback, each.readiness);
    // Success and refusal are both strings, so one expected column serves for either.
    EXPECT_EQ(isolation.has_value() ? *isolation : isolation.error(), each.expected);
  }
}

TEST(StartProvisioning, ExactRecoveryNeedsAWorktreePathAndBranch) {
  const std::string refusal =
      "Exact worktree recovery requires worktree isolation plus a non-empty existing path and branch.";
  // Without the recovery flag nothing else is required, and the result is false, not an error.
  // With it, isolation is trimmed before the comparison, and a blank branch counts as missing.
  EXPECT_THAT(validate_exact_worktree_recovery(false, "shared", std::nullopt, std::nullopt), HasValue(false));
  EXPECT_THAT(validate_exact_worktree_recovery(true, " worktree ", "/w", "b"), HasValue(true));
  EXPECT_THAT(validate_exact_worktree_recovery(true, "shared", "/w", "b"), HasError(refusal));
  EXPECT_THAT(validate_exact_worktree_recovery(true, "worktree", "/w", "  "), HasError(refusal));
  EXPECT_THAT(validate_exact_worktree_recovery(true, "worktree", std::nullopt, "b"), HasError(refusal));
  EXPECT_EQ(refusal.size(), 94u);
}

TEST(StartProvisioning, EffortAndModelOverrides) {
  const std::string effort_refusal = "targetEffortOverride must be a non-empty alphabetic effort label.";
  // The second argument is the effort used when no override is given; an override replaces it and
  // is lower-cased.
  EXPECT_THAT(validate_target_effort_override(std::nullopt, "low"), HasValue(std::optional<std::string>("low")));
  EXPECT_THAT(validate_target_effort_override("HIGH", "low"), HasValue(std::optional<std::string>("high")));
  // "high " is refused, not trimmed, and an accented letter does not count as alphabetic.
  for (const char* bad : {"", "x-high", "high ", "h1gh", "\xC3\xA9lev\xC3\xA9"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(validate_target_effort_override(std::string(bad), std::nullopt), HasError(effort_refusal));
  }

  const std::string model_refusal = "targetModelOverride must be a non-empty model ID without whitespace.";
  EXPECT_THAT(validate_target_model_override(std::nullopt), HasValue(std::optional<std::string>()));
  // 256 is the greatest length accepted; the list below starts with 257. Whitespace is refused
  // anywhere in the ID, and the bytes C2 A0, a no-break space, count as whitespace too.
  const std::string longest(256, 'm');
  EXPECT_THAT(validate_target_model_override(longest), HasValue(std::optional<std::string>(longest)));
  EXPECT_THAT(validate_target_model_override(" Opus"), HasError(model_refusal));
  for (const std::string& bad : {std::string(257, 'm'), std::string(), std::string("a\tb"), std::string("a\xC2\xA0")}) {
    EXPECT_THAT(validate_target_model_override(bad), HasError(model_refusal));
  }
}

// The report the interface parses: prefix, then the keys in this order.
TEST(StartProvisioning, RollbackReportKeepsItsKeyOrder) {
  // The last three flags are positional: durable rollback, worktree removed, branch removed. The
  // two calls use opposite values for each of them.
  EXPECT_EQ(session_start_rollback_incomplete_error("s1", std::nullopt, std::nullopt, true, false, false),
            R"(sessionStartRollbackIncomplete:{"code":"sessionStartRollbackIncomplete","message":"The session )"
            R"(could not start and its exact provisional workspace could not be fully rolled back. It was preserved )"
            R"(for review; retry only after resolving it.","sessionId":"s1","worktreePath":null,"branch":null,)"
            R"("durableRollbackComplete":true,"worktreeRemoved":false,"branchRemoved":false})");
  // Quotes in the path have to be escaped, or the text after the prefix would no longer parse as
  // JSON.
  EXPECT_THAT(session_start_rollback_incomplete_error("s1", "/w/\"q\"", "qz/a", false, true, true),
              ::testing::HasSubstr(R"("worktreePath":"/w/\"q\"","branch":"qz/a","durableRollbackComplete":false,)"
                                   R"("worktreeRemoved":true,"branchRemoved":true})"));
}

TEST(StartProvisioning, BranchNamesAndStartContext) {
  const std::string id = "3f2a9c1e-0000-4000-8000-000000000000";
  // The name takes the first eight characters of the id. The title is lower-cased, each run of
  // other characters becomes one hyphen, and none is left at the end.
  EXPECT_EQ(derive_worktree_branch_name(id, "Fix: Login Page!!"), "qz/3f2a9c1e-fix-login-page");
  // A title without a letter or digit leaves nothing to use, so "session" stands in.
  EXPECT_EQ(derive_worktree_branch_name(id, "!!! ..."), "qz/3f2a9c1e-session");
  EXPECT_EQ(derive_worktree_branch_name(id, std::string(40, 'A')), "qz/3f2a9c1e-" + std::string(32, 'a'));
  // The title part is cut at 32 characters. Here these are 31 letters and the hyphen made from the
  // space; the hyphen is then removed, which leaves 31.
  EXPECT_EQ(derive_worktree_branch_name(id, std::string(31, 'a') + " b"), "qz/3f2a9c1e-" + std::string(31, 'a'));
  // Both bytes of the accented letter and the space after it form one run, hence a single hyphen.
  EXPECT_EQ(derive_worktree_branch_name(id, "Caf\xC3\xA9 au lait"), "qz/3f2a9c1e-caf-au-lait");

  // The second text goes first, with a blank line between them; a blank or absent one leaves no
  // separator behind.
  EXPECT_EQ(compose_start_context("note", "policy"), std::optional<std::string>("policy\n\nnote"));
  EXPECT_EQ(compose_start_context("note", " \n"), std::optional<std::string>("note"));
  EXPECT_EQ(compose_start_context(std::nullopt, "policy"), std::optional<std::string>("policy"));
  EXPECT_EQ(compose_start_context(std::nullopt, std::nullopt), std::nullopt);
  // A true flag gives no pair even though both values are known. With false, a missing path
  // becomes an empty string beside the branch.
  EXPECT_EQ(worktree_identity_pair(true, "/w", "b"), std::nullopt);
  EXPECT_EQ(worktree_identity_pair(false, std::nullopt, "b"), std::pair(std::string(), std::string("b")));
}

}  // namespace
}  // namespace qz::sessions
