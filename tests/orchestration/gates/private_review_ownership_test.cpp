/*
 * Exercises claiming a reserved review session and undoing a claim that fails. The fixture holds a
 * real event registry and one reservation, and the tests set flags on that reservation to make a
 * claim succeed or be refused. A claim takes the turn's capability and a pair of rollback
 * callbacks, which here only count calls or return a chosen outcome. Checks then look at the error
 * text, the callback counts and whether the registry still has the turn.
 */
#include "orchestration/gates/private_review_ownership.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace qz::orchestration {
namespace {

constexpr std::string_view kSession = "6f1c2a4e-0b5d-4c3e-9a7f-1d2e3f4a5b6c";

class PrivateReviewOwnershipTest : public ::testing::Test {
 protected:
  agents::ReviewEventCapability registered() {
    auto capability = registry_->register_turn(kSession, {"/repo", "/snapshot", "a", "b", "c"});
    EXPECT_TRUE(capability.has_value()) << capability.error();
    return std::move(*capability);
  }
  // Ignores the requested id and hands out the fixture's own reservation, so a flag a test sets on
  // `reservation_` is what the claim sees.
  agents::SpawnReservationLookup lookup() {
    return [this](std::string_view) -> Result<std::shared_ptr<agents::OrchestrationSpawnReservation>, std::string> {
      return reservation_;
    };
  }
  // A registry error reads as a turn still present, so a check that the turn is gone cannot pass
  // because the query failed.
  bool has_turn() { return registry_->has_turn(kSession).value_or(true); }

  // Must stay declared above `reservation_`, which is built from it, since members are initialised
  // in declaration order.
  const agents::OrchestrationAgentSessionOwner owner_{"run", "review", 1};
  std::shared_ptr<agents::ReviewEventRegistry> registry_ = std::make_shared<agents::ReviewEventRegistry>();
  std::shared_ptr<agents::OrchestrationSpawnReservation> reservation_ =
      std::make_shared<agents::OrchestrationSpawnReservation>(owner_);
};

TEST_F(PrivateReviewOwnershipTest, AClaimKeepsTheTurnUntilItsExplicitRelease) {
  // Both callbacks add to this one counter, so zero at the end shows that neither of them ran.
  int rollbacks = 0;
  PrivateReviewRollback rollback{[&]() -> Result<void, std::string> {
                                   ++rollbacks;
                                   return {};
                                 },
                                 [&]() -> Result<ReviewReservationRelease, std::string> {
                                   ++rollbacks;
                                   return ReviewReservationRelease::kReleased;
                                 }};
  {
    auto owned = claim_private_review_ownership(lookup(), kSession, owner_, registered(), rollback);
    ASSERT_TRUE(owned.has_value()) << owned.error();
    EXPECT_FALSE(owned->capability.armed());
    EXPECT_TRUE(reservation_->claimed.load());
    // Disarmed inside the block, so the claim is destroyed at the closing brace and the checks
    // after it see what that destruction left behind.
    owned->claim.disarm();
  }
  EXPECT_TRUE(has_turn());
  EXPECT_EQ(rollbacks, 0);
}

TEST_F(PrivateReviewOwnershipTest, ARefusedClaimRollsBackAndNamesWhatWasLeft) {
  const std::string revoked = "Session " + std::string(kSession) + " orchestration spawn reservation was revoked";
  using Release = Result<ReviewReservationRelease, std::string>;
  // With no `removal_error` the snapshot removal succeeds. The expected text starts with the
  // refusal and adds a part for each rollback step that did not finish: a failed removal with a
  // completed release names only the cleanup, while two failures are joined by "; ", cleanup
  // first.
  struct Case {
    std::optional<std::string> removal_error;
    Release release;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, ReviewReservationRelease::kReleased, revoked},
      {"locked worktree", ReviewReservationRelease::kReleased,
       revoked + "; private review recovery authority was retained because snapshot cleanup failed: locked worktree"},
      {std::nullopt, ReviewReservationRelease::kBusy,
       revoked + "; private review recovery authority was retained because exact durable/runtime reservation "
                 "remained busy"},
      {"locked worktree", Release(fail(std::string("store closed"))),
       revoked + "; private review recovery authority was retained because snapshot cleanup failed: locked "
                 "worktree; exact durable/runtime reservation rollback failed: store closed"},
  };
  // Set once for the whole table: every claim below is refused for the same reason, and only the
  // rollback outcomes differ.
  reservation_->teardown_requested.store(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    int removals = 0;
    PrivateReviewRollback rollback{[&]() -> Result<void, std::string> {
                                     ++removals;
                                     if (c.removal_error) return fail(*c.removal_error);
                                     return {};
                                   },
                                   [&]() { return c.release; }};
    auto owned = claim_private_review_ownership(lookup(), kSession, owner_, registered(), rollback);
    ASSERT_FALSE(owned.has_value());
    EXPECT_EQ(owned.error(), c.error);
    // One removal per refused claim, also where it failed, so a failed cleanup is not retried.
    EXPECT_EQ(removals, 1);
    // Released explicitly or on the capability's drop: the turn is gone.
    EXPECT_FALSE(has_turn());
  }
}

TEST_F(PrivateReviewOwnershipTest, AVanishedReservationAndAChangedCapabilityAreNamed) {
  PrivateReviewRollback rollback{[] { return Result<void, std::string>{}; },
                                 [] { return Result<ReviewReservationRelease, std::string>(ReviewReservationRelease::kReleased); }};
  auto none = [](std::string_view) -> Result<std::shared_ptr<agents::OrchestrationSpawnReservation>, std::string> {
    // A lookup that succeeds but holds null, which has its own message and is not reported as
    // revoked.
    return nullptr;
  };
  auto gone = claim_private_review_ownership(none, kSession, owner_, registered(), rollback);
  EXPECT_EQ(gone.error(), "Private review ownership reservation disappeared");

  // The turn was replaced meanwhile: the rollback leaves the new one alone.
  auto capability = registered();
  registry_->remove_turn(kSession);
  // Kept in a named variable to the end of the test, because dropping a capability can release its
  // turn and would spoil the last check.
  auto newer = registered();
  // Here `retired` causes the refusal instead of `teardown_requested`; both lead to the same
  // revoked message.
  reservation_->retired.store(true);
  auto changed = claim_private_review_ownership(lookup(), kSession, owner_, std::move(capability), rollback);
  EXPECT_EQ(changed.error(), "Session " + std::string(kSession) +
                                 " orchestration spawn reservation was revoked; additionally the exact private review "
                                 "event capability changed during rollback");
  EXPECT_TRUE(has_turn());
}

TEST_F(PrivateReviewOwnershipTest, AFailedStepReleasesTheReservation) {
  int releases = 0;
  ReviewReservationReleaser failing = [&]() -> Result<ReviewReservationRelease, std::string> {
    ++releases;
    return fail(std::string("store closed"));
  };
  // A successful result passes through with its value and the releaser is not called. Only the
  // failed result below triggers it, once, and the releaser's own error is appended to the first
  // one instead of replacing it.
  EXPECT_EQ(release_review_reservation_on_error(Result<int, std::string>(7), failing).value(), 7);
  EXPECT_EQ(releases, 0);
  EXPECT_EQ(release_review_reservation_on_error(Result<int, std::string>(fail(std::string("dispatch failed"))), failing)
                .error(),
            "dispatch failed; additionally failed to release the private review ownership reservation: store closed");
  EXPECT_EQ(releases, 1);
}

}  // namespace
}  // namespace qz::orchestration
