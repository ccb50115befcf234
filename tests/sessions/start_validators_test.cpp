/*
 * Checks two validators for values that only a fresh, isolated session start may carry: an exact
 * base commit and an initial context text. The base tests run against a real repository, because
 * the validator asks git to confirm the commit. StartFreshness holds the signs that a start
 * resumes or replaces something. The two validators read its blank texts differently, which both
 * groups of tests record.
 */
#include "sessions/start_validators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::sessions {
namespace {

using testing::HasError;
using testing::HasValue;
using testing::IsOk;

constexpr const char* kNotFull = "worktreeBaseSha must be a full commit SHA.";
constexpr const char* kNotFresh = "An exact worktree base is available only for a fresh isolated session.";

// Each test gets its own repository with one file committed, and head_ holds the full SHA that git
// reports for it. validate fills in the repository path and, unless told otherwise, an empty
// StartFreshness, which means a fresh start.
class ExactWorktreeBase : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.commit_file("a.txt", "a\n");
    head_ = git::git_stdout_trimmed(repo_.path(), {"rev-parse", "HEAD"}).value();
  }
  auto validate(std::string_view isolation, std::optional<std::string> sha, const StartFreshness& freshness = {}) {
    return validate_exact_worktree_base(repo_.path(), isolation, sha, freshness);
  }
  testing::GitRepo repo_;
  std::string head_;
};

TEST_F(ExactWorktreeBase, AcceptsOnlyAFullCommitOfAFreshIsolatedStart) {
  std::string upper = head_;
  // The parameter is unsigned char because std::toupper is undefined for negative values. Only the
  // digits a to f of the SHA change.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

  EXPECT_THAT(validate("worktree", std::nullopt), HasValue(std::optional<std::string>()));
  EXPECT_THAT(validate("worktree", head_), HasValue(std::optional<std::string>(head_)));
  // Git's own spelling comes back.
  EXPECT_THAT(validate("worktree", "  " + upper + "\n"), HasValue(std::optional<std::string>(head_)));
  EXPECT_THAT(validate("shared", head_), HasError("An exact worktree base requires worktree isolation."));
  EXPECT_THAT(validate("worktree", head_.substr(0, 7)), HasError(kNotFull));
  // A revision expression is refused by its form, before git could resolve it to some other
  // commit.
  EXPECT_THAT(validate("worktree", head_ + "^"), HasError(kNotFull));
  EXPECT_THAT(validate("worktree", "   "), HasError(kNotFull));
  // Forty hex digits pass the check of the form, so this refusal is git's own message about an
  // object it cannot find.
  EXPECT_THAT(validate("worktree", std::string(40, 'a')), HasError("fatal: Needed a single revision"));
}

TEST_F(ExactWorktreeBase, BlankResumeTextsStillCountAsFresh) {
  // A resume branch of spaces counts as absent here. In the following lines one set field at a
  // time is enough to end freshness.
  EXPECT_THAT(validate("worktree", head_, {.resume_branch = "   "}), IsOk());
  EXPECT_THAT(validate("worktree", head_, {.resume_branch = "main"}), HasError(kNotFresh));
  EXPECT_THAT(validate("worktree", head_, {.resume_cli_session_id = "c"}), HasError(kNotFresh));
  EXPECT_THAT(validate("worktree", head_, {.resume_worktree_path = "/w"}), HasError(kNotFresh));
  EXPECT_THAT(validate("worktree", head_, {.must_reuse_exact_worktree = true}), HasError(kNotFresh));
  EXPECT_THAT(validate("worktree", head_, {.superseded_session_id = "s"}), HasError(kNotFresh));
}

TEST(InitialContext, IsKeptAsThePreambleABlankLineAndTheTrimmedText) {
  const std::optional<std::string> worktree = "worktree";
  auto accepted = validate_initial_context(std::string("\n  keep\tthis\r\nline  \n"), worktree, {});
  ASSERT_THAT(accepted, IsOk());
  // The first star opens the result and the second the optional inside it, so the assertion above
  // has to stop the test on a refusal. Only the outer whitespace is gone; the inner tab and CRLF
  // stay.
  EXPECT_EQ(**accepted, std::string(kInitialContextPreamble) + "\n\nkeep\tthis\r\nline");
  EXPECT_EQ(kInitialContextPreamble.size(), 322U);
  EXPECT_THAT(validate_initial_context(std::nullopt, std::nullopt, {}), HasValue(std::optional<std::string>()));
}

TEST(InitialContext, RefusesWhatAFreshIsolatedStartCannotCarry) {
  const std::optional<std::string> worktree = "worktree";
  const std::string not_allowed = "initialContext is only allowed for a fresh isolated worktree session.";
  const std::string controls = "initialContext contains unsupported control characters.";
  struct Case {
    std::string context;
    std::optional<std::string> isolation;
    StartFreshness freshness;
    std::string error;  // empty: accepted
  };
  // Here even an empty or blank freshness text rules the context out. The limit is 262144 bytes,
  // 256 times 1024, and one byte more is refused with both numbers. C2 85 encodes the control
  // character U+0085 and is refused, while C3 A9, also above ASCII, is an ordinary letter.
  // Literals are split before b so that the hex escape does not absorb it.
  const Case cases[] = {
      {"x", std::nullopt, {}, not_allowed},
      {"x", "shared", {}, not_allowed},
      {"x", worktree, {.resume_branch = ""}, not_allowed},
      {"x", worktree, {.superseded_session_id = " "}, not_allowed},
      {std::string(262144, 'x'), worktree, {}, ""},
      {std::string(262145, 'x'), worktree, {}, "initialContext is 262145 bytes; maximum is 262144 bytes."},
      {" \n \n ", worktree, {}, "initialContext must not be empty."},
      {"a\fb", worktree, {}, controls},
      {"a\x1b[0mb", worktree, {}, controls},
      {"a\x7f" "b", worktree, {}, controls},
      {"a\xc2\x85" "b", worktree, {}, controls},
      {"caf\xc3\xa9", worktree, {}, ""},
  };
  for (const auto& c : cases) {
    auto result = validate_initial_context(c.context, c.isolation, c.freshness);
    if (c.error.empty()) {
      // Only the first 16 bytes are printed, since two of the contexts are over 262,000 bytes
      // long.
      EXPECT_THAT(result, IsOk()) << c.context.substr(0, 16);
    } else {
      EXPECT_THAT(result, HasError(c.error)) << c.context.substr(0, 16);
    }
  }
}

}  // namespace
}  // namespace qz::sessions
