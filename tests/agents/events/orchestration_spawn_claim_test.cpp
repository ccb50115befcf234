/*
 * Checks how starting a session claims the reservation an orchestrator made for it. The fixture
 * owns one reservation and a lookup over it; the tests pass that lookup to the claim function and
 * then read the reservation's atomic flags. A claim has three outcomes: an error, a success
 * holding nothing for an ordinary session, or a success holding a claim object. A claim object
 * destroyed while armed requests teardown through the shared reservation, so a holder that wants
 * the reservation left alone must disarm it.
 */
#include "agents/events/orchestration_spawn_claim.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qz::agents {
namespace {

constexpr std::string_view kReserved = "6f1c2a4e-0b5d-4c3e-9a7f-1d2e3f4a5b6c";
constexpr std::string_view kPlain = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

class SpawnClaim : public ::testing::Test {
 protected:
  // The closure captures the fixture and reads unavailable_ and reservation_ at each call, so a
  // test can change them between two claims.
  SpawnReservationLookup lookup() {
    return [this](std::string_view id) -> Result<std::shared_ptr<OrchestrationSpawnReservation>, std::string> {
      if (unavailable_) return fail(std::string("Orchestration session registry is unavailable"));
      // An unknown id is a success holding a null pointer, which the claim has to tell apart from
      // a registry error.
      return id == kReserved ? reservation_ : nullptr;
    };
  }
  Result<std::optional<OrchestrationSpawnClaim>, std::string> claim(
      std::string_view id, std::optional<OrchestrationAgentSessionOwner> owner) {
    return claim_orchestration_spawn_reservation(lookup(), id, owner);
  }

  const OrchestrationAgentSessionOwner owner_{"run", "step", 2};
  std::shared_ptr<OrchestrationSpawnReservation> reservation_ = std::make_shared<OrchestrationSpawnReservation>(owner_);
  bool unavailable_ = false;
};

TEST_F(SpawnClaim, RefusalsLeaveTheReservationUnclaimed) {
  const std::string reserved(kReserved);
  struct Case {
    std::string_view id;
    std::optional<OrchestrationAgentSessionOwner> owner;
    std::string error;  // empty: an ordinary session
  };
  // The last three rows each change one part of the owner. The run with a leading space shows that
  // owners are compared as given, without trimming.
  const Case cases[] = {
      {kPlain, std::nullopt, ""},
      {kPlain, OrchestrationAgentSessionOwner{"run", "step", 2},
       "Session " + std::string(kPlain) + " has no orchestration ownership reservation"},
      {"not-a-uuid", std::nullopt, "Orchestration sessionId must be a valid UUID"},
      {kReserved, OrchestrationAgentSessionOwner{"", "step", 2}, "Orchestration session runId cannot be empty"},
      {kReserved, std::nullopt,
       "Session " + reserved + " is reserved by the orchestrator and requires its explicit owner capability"},
      {kReserved, OrchestrationAgentSessionOwner{"run", "step", 3},
       "Session " + reserved + " is owned by a different orchestration attempt"},
      {kReserved, OrchestrationAgentSessionOwner{"run", "step-2", 2},
       "Session " + reserved + " is owned by a different orchestration attempt"},
      {kReserved, OrchestrationAgentSessionOwner{" run", "step", 2},
       "Session " + reserved + " is owned by a different orchestration attempt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto claimed = claim(c.id, c.owner);
    if (c.error.empty()) {
      ASSERT_TRUE(claimed.has_value()) << claimed.error();
      EXPECT_FALSE(claimed->has_value());
    } else {
      ASSERT_FALSE(claimed.has_value());
      EXPECT_EQ(claimed.error(), c.error);
    }
  }
  EXPECT_FALSE(reservation_->claimed.load());

  unavailable_ = true;
  EXPECT_EQ(claim(kReserved, owner_).error(), "Orchestration session registry is unavailable");
  unavailable_ = false;
  // A retired reservation is refused with the same text as one whose teardown was requested, and
  // the refusal leaves claimed unset.
  reservation_->retired.store(true);
  EXPECT_EQ(claim(kReserved, owner_).error(),
            "Session " + reserved + " orchestration spawn reservation was revoked");
  EXPECT_FALSE(reservation_->claimed.load());
}

TEST_F(SpawnClaim, OfManyClaimersExactlyOneWins) {
  std::atomic<int> won{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> claimers;
  std::vector<OrchestrationSpawnClaim> kept;
  std::mutex kept_mutex;
  for (int i = 0; i < 8; ++i) {
    claimers.emplace_back([&] {
      auto claimed = claim(kReserved, owner_);
      if (claimed.has_value() && claimed->has_value()) {
        won.fetch_add(1);
        // A disarmed claim no longer requests teardown when destroyed, so the last check of this
        // test can expect the flag to be unset.
        claimed->value().disarm();
        std::lock_guard lock(kept_mutex);
        kept.push_back(std::move(**claimed));
      } else if (!claimed.has_value() && claimed.error().ends_with("orchestration spawn is already claimed")) {
        refused.fetch_add(1);
      }
    });
  }
  // Joining first lets the checks below read kept without its mutex. The eight attempts must split
  // into one win and seven refusals.
  for (auto& claimer : claimers) claimer.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), 7);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.front().reservation(), reservation_);
  EXPECT_FALSE(reservation_->teardown_requested.load());
}

// The callback in the fourth argument requests teardown while the claim is under way. The claim
// must notice this and fail, yet claimed stays true, so that flag alone does not prove that a
// caller holds a claim.
TEST_F(SpawnClaim, ARevocationDuringTheClaimIsRefusedAndTheReservationStaysClaimed) {
  auto claimed = claim_orchestration_spawn_reservation(lookup(), kReserved, owner_,
                                                       [this] { reservation_->teardown_requested.store(true); });
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(claimed.error(), "Session " + std::string(kReserved) + " orchestration spawn reservation was revoked");
  EXPECT_TRUE(reservation_->claimed.load());
}

TEST_F(SpawnClaim, AClaimDroppedArmedRequestsTeardown) {
  {
    auto claimed = claim(kReserved, owner_);
    ASSERT_TRUE(claimed.has_value() && claimed->has_value());
    // The move hands the armed state to the new object. Both objects end with this scope, which is
    // why the flag is checked after it.
    OrchestrationSpawnClaim moved = std::move(**claimed);
    EXPECT_TRUE(moved.armed());
  }
  EXPECT_TRUE(reservation_->teardown_requested.load());
}

}  // namespace
}  // namespace qz::agents
