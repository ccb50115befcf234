/*
 * Drives the cleanup preview registry through its life cycle: registering a preview yields a
 * token, taking the token yields the record with an execution lease, and cancelling a session
 * revokes its preview and blocks it for a while. The fixture hands the registry a clock that reads
 * a plain field, so expiry, eviction and the cancel window are tested by moving that field and
 * never by sleeping. Records here are small and mostly constant, because the tests look at who may
 * take a token and when. A separate test at the end pins the JSON text of the cleanup records and
 * the arithmetic behind the preview totals.
 */
#include "worktree/disk/cleanup_preview_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/json/json.hpp"
#include "support/result_matchers.hpp"

namespace qz::worktree {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;
using std::chrono::seconds;

// One text covers several causes: the tests below get it for a token that was used, replaced,
// evicted, revoked, too old or never issued, so a caller cannot tell these apart.
constexpr const char* kExpired = "The cleanup preview expired or was already used; preview again";
constexpr const char* kCancelled = "cleanupCancelled: this low-disk recovery lease was cancelled";
constexpr const char* kInProgress = "cleanupInProgress: this low-disk recovery lease is already executing";
constexpr const char* kUnavailable = "Disk cleanup preview registry is unavailable";

const std::string kSession = "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string kOther = "11111111-2222-4333-8444-555555555555";

class CleanupPreviewRegistryTest : public ::testing::Test {
 protected:
  // The registry gets a callback that reads now_ at the moment of the call, so adding to now_ in a
  // test moves the registry's time at once.
  CleanupPreviewRegistryTest() : registry_([this] { return now_; }) {}

  // Stamps the record with the current fake time, so a record built after now_ has moved counts as
  // a newer preview.
  CleanupPreviewRecord record(const std::string& session) const {
    return CleanupPreviewRecord{.debug_session_id = session,
                                .project_path = "/p",
                                .isolation = "worktree",
                                .destination_path = "/w",
                                .created_at = now_,
                                .candidates = {{"s1", PreviewedCheckout{"/p", "/w/s1", "b1"}}},
                                .required_bytes = 42};
  }
  // On failure the expectation reports the registry's error and an empty token is returned, so the
  // test goes on to its later checks instead of reading a missing value.
  std::string preview(const std::string& session) {
    auto token = registry_.register_cleanup_preview(record(session));
    EXPECT_TRUE(token.has_value()) << token.error();
    return token.value_or("");
  }
  // The taken value is local, so its lease ends before this returns. A result of "taken" therefore
  // leaves the session free again, which is why callers can register or take straight afterwards.
  // Tests that need a running lease must hold the result themselves.
  std::string take_error(const std::string& token) {
    auto taken = registry_.take_cleanup_preview(token);
    return taken.has_value() ? "taken" : taken.error();
  }

  // Must stay declared before registry_: members are initialised in declaration order, so the
  // clock has a value before the registry could ask for it.
  CleanupInstant now_ = CleanupInstant() + std::chrono::hours(1);
  CleanupPreviewRegistry registry_;
};

// A token is taken once: the record comes back whole, any later take (even
// the same token with spaces around it) finds nothing.
TEST_F(CleanupPreviewRegistryTest, TokensAreSingleUse) {
  const std::string token = preview(kSession);
  // A textual UUID is 8-4-4-4-12 characters with hyphens, 36 in total. The third group starts at
  // index 8 + 1 + 4 + 1 = 14, and its first digit is the version, here 4 for a random UUID.
  EXPECT_EQ(token.size(), 36u);
  EXPECT_EQ(token[14], '4');
  // Upper-case and braced spellings are accepted as token syntax but match no stored token, so
  // they give the expired text, while "not-a-token" gets a syntax error. None of these failed
  // takes uses up the real token, which is taken successfully just below.
  std::string upper = token;
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(take_error(upper), kExpired);
  EXPECT_EQ(take_error("{" + token + "}"), kExpired);
  EXPECT_EQ(take_error("not-a-token"), "previewToken must be a valid cleanup preview token");
  {
    // The inner block bounds the lease: while taken is in scope the session counts as executing,
    // and leaving the block releases it. Surrounding whitespace is trimmed before the look-up.
    auto taken = registry_.take_cleanup_preview("  " + token + "\n");
    ASSERT_TRUE(taken.has_value()) << taken.error();
    EXPECT_EQ(taken->record.debug_session_id, kSession);
    EXPECT_EQ(taken->record.required_bytes, 42u);
    EXPECT_EQ(taken->record.candidates.at("s1").worktree_path, "/w/s1");
    // While the lease lives the session is executing.
    EXPECT_THAT(registry_.register_cleanup_preview(record(kSession)), HasError(std::string(kInProgress)));
    // Cancelling during execution is not an error: the call succeeds but reports cancelled as
    // false with nothing revoked. It also leaves no block behind, since the session can preview
    // again once the lease is gone.
    auto cancel = registry_.cancel_recovery(kSession);
    ASSERT_TRUE(cancel.has_value());
    EXPECT_FALSE(cancel->cancelled);
    EXPECT_EQ(cancel->revoked_capabilities, 0u);
  }
  EXPECT_EQ(take_error(token), kExpired);
  // The dropped lease retired the mark: the session may preview again at once.
  EXPECT_EQ(take_error(preview(kSession)), "taken");
}

// A newer preview of a session replaces its older one; the others stay.
TEST_F(CleanupPreviewRegistryTest, NewPreviewReplacesTheSessionsOlderOne) {
  // All three previews are registered before the first take, so the failure of the first token
  // comes from the replacement and not from an earlier use.
  const std::string first = preview(kSession);
  const std::string other = preview(kOther);
  const std::string second = preview(kSession);
  EXPECT_EQ(take_error(first), kExpired);
  EXPECT_EQ(take_error(second), "taken");
  EXPECT_EQ(take_error(other), "taken");
}

// Exactly 600 s old is still live, a nanosecond more is gone.
TEST_F(CleanupPreviewRegistryTest, PreviewsLiveSixHundredSeconds) {
  // Both previews are registered at the same instant, so one can be taken on the boundary and the
  // other just past it.
  const std::string kept = preview(kSession);
  const std::string lost = preview(kOther);
  now_ += seconds(600);
  EXPECT_EQ(take_error(kept), "taken");
  now_ += std::chrono::nanoseconds(1);
  EXPECT_EQ(take_error(lost), kExpired);
}

// Past 128 previews the oldest goes, and only it.
TEST_F(CleanupPreviewRegistryTest, OldestPreviewIsEvictedPast128) {
  std::vector<std::string> tokens;
  // Each round uses a new session id, because a repeated id would replace its own preview and the
  // count would never pass 128. The 129 steps of one second leave the oldest preview 129 s old,
  // well under 600 s, so its loss can only come from the limit.
  for (int i = 0; i < 129; ++i) {
    tokens.push_back(preview(fmt::format("00000000-0000-4000-8000-{:012d}", i)));
    now_ += seconds(1);
  }
  EXPECT_EQ(take_error(tokens[0]), kExpired);
  EXPECT_EQ(take_error(tokens[1]), "taken");
  EXPECT_EQ(take_error(tokens[128]), "taken");
}

// A cancel revokes the session's preview and blocks previews, takes and the
// recovery check for 600 s; a second cancel renews the window.
TEST_F(CleanupPreviewRegistryTest, CancelBlocksTheSessionForSixHundredSeconds) {
  const std::string revoked = preview(kSession);
  const std::string other = preview(kOther);
  auto cancel = registry_.cancel_recovery(kSession);
  ASSERT_TRUE(cancel.has_value());
  EXPECT_TRUE(cancel->cancelled);
  EXPECT_EQ(cancel->revoked_capabilities, 1u);
  EXPECT_EQ(take_error(revoked), kExpired);
  EXPECT_THAT(registry_.register_cleanup_preview(record(kSession)), HasError(std::string(kCancelled)));
  EXPECT_THAT(registry_.ensure_recovery_not_cancelled(kSession), HasError(std::string(kCancelled)));
  EXPECT_THAT(registry_.ensure_recovery_not_cancelled(kOther), IsOk());

  now_ += seconds(300);
  // The first cancel already removed the preview, so this one revokes nothing and yet still
  // reports success.
  auto again = registry_.cancel_recovery(kSession);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->cancelled);
  EXPECT_EQ(again->revoked_capabilities, 0u);
  // This is 900 s after the first cancel but exactly 600 s after the second, so the refusal shows
  // both that the window was renewed and that its last instant still blocks. One second later the
  // session is free, and the other session's preview is then 901 s old.
  now_ += seconds(600);
  EXPECT_THAT(registry_.ensure_recovery_not_cancelled(kSession), HasError(std::string(kCancelled)));
  now_ += seconds(1);
  EXPECT_THAT(registry_.ensure_recovery_not_cancelled(kSession), IsOk());
  EXPECT_EQ(take_error(preview(kSession)), "taken");
  // The other session's preview was not touched by the cancel, only by time.
  EXPECT_EQ(take_error(other), kExpired);
}

// A failed holder poisons the registry for good; retiring a lease then logs
// and changes nothing, and no call panics.
TEST_F(CleanupPreviewRegistryTest, PoisonedRegistryRefusesEverything) {
  const std::string token = preview(kSession);
  auto taken = registry_.take_cleanup_preview(token);
  ASSERT_TRUE(taken.has_value());
  // The lease is still held here, so its destructor also runs against the poisoned registry when
  // the test ends. That must not throw either.
  registry_.poison_for_test();
  EXPECT_THAT(registry_.register_cleanup_preview(record(kOther)), HasError(std::string(kUnavailable)));
  // The token was already used, yet the answer is the unavailable text: poisoning is reported
  // ahead of the outcome of the look-up.
  EXPECT_EQ(take_error(token), kUnavailable);
  EXPECT_THAT(registry_.ensure_recovery_not_cancelled(kOther), HasError(std::string(kUnavailable)));
  EXPECT_THAT(registry_.cancel_recovery(kOther), HasError(std::string(kUnavailable)));
  registry_.retire_execution_lease(kSession);
}

// Compares whole strings, so a reordered, renamed or omitted field fails the test. An empty
// optional has to appear as null, and 64-bit counts must keep their full digits.
TEST(CleanupRecordsTest, WrittenInKeyOrderWithNulls) {
  CleanupPreviewResult preview{.debug_session_id = kSession,
                               .preview_token = "t",
                               .destination_path = "/w",
                               .available_bytes = UINT64_MAX - 1,
                               .required_bytes = UINT64_MAX};
  // With no candidates nothing is reclaimable, and the available space is one byte short of the
  // requirement, so the flag is false.
  settle_preview_totals(preview);
  EXPECT_EQ(json::to_string(json::encode(preview)),
            "{\"debugSessionId\":\"" + kSession +
                "\",\"supportSessionId\":null,\"previewToken\":\"t\",\"destinationPath\":\"/w\","
                "\"availableBytes\":18446744073709551614,\"requiredBytes\":18446744073709551615,"
                "\"reclaimableBytes\":0,\"wouldHaveEnoughSpace\":false,\"candidates\":[]}");
  // The sum 5 + UINT64_MAX would wrap round to 4, so the total has to stop at UINT64_MAX. Adding
  // the available bytes overflows again: wrapped, it would give UINT64_MAX - 2, less than
  // required, and the flag would wrongly be false.
  preview.candidates = {{"a", "n", "/p", "/w/a", "b", 5}, {"c", "m", "/p", "/w/c", "d", UINT64_MAX}};
  settle_preview_totals(preview);
  EXPECT_EQ(preview.reclaimable_bytes, UINT64_MAX);
  EXPECT_TRUE(preview.would_have_enough_space);
  EXPECT_EQ(json::to_string(json::encode(preview.candidates[0])),
            R"({"sessionId":"a","name":"n","projectPath":"/p","worktreePath":"/w/a","branch":"b","estimatedBytes":5})");

  const CleanupExecutionResult execution{.debug_session_id = "d",
                                         .support_session_id = "s",
                                         .destination_path = "/w",
                                         .required_bytes = 3,
                                         .available_bytes_before = 1,
                                         .available_bytes_after = 4,
                                         .reclaimed_bytes = 3,
                                         .has_enough_space = true,
                                         .removed_session_ids = {"a"},
                                         .skipped = {{"c", "protectedSession", "The session is open or registered in the current app"}}};
  EXPECT_EQ(json::to_string(json::encode(execution)),
            R"({"debugSessionId":"d","supportSessionId":"s","destinationPath":"/w","requiredBytes":3,)"
            R"("availableBytesBefore":1,"availableBytesAfter":4,"reclaimedBytes":3,"hasEnoughSpace":true,)"
            R"("removedSessionIds":["a"],"skipped":[{"sessionId":"c","code":"protectedSession",)"
            R"("reason":"The session is open or registered in the current app"}]})");
  EXPECT_EQ(json::to_string(json::encode(DiskRecoveryCancelResult{"d", 1, true})),
            R"({"debugSessionId":"d","revokedCapabilities":1,"cancelled":true})");
}

}  // namespace
}  // namespace qz::worktree
