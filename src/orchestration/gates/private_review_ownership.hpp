#pragma once
// A private review's hold on its reviewer session: after the review turn is
// registered (the event capability), the session's spawn reservation is
// claimed for the review's step attempt. A refused claim is rolled back in
// a fixed order: the review snapshot is removed and the reservation
// released, both always tried; only when both went through is the event
// capability released explicitly. Otherwise the capability's entry goes
// with its drop, and the text names what was left for recovery.

#include <functional>
#include <string>
#include <string_view>

#include "agents/events/orchestration_spawn_claim.hpp"
#include "agents/events/review_event_registry.hpp"
#include "core/result.hpp"

namespace qz::orchestration {

struct PrivateReviewOwnership {
  agents::ReviewEventCapability capability;  // disarmed: only an explicit release removes its entry
  agents::OrchestrationSpawnClaim claim;
};

enum class ReviewReservationRelease { kReleased, kBusy };
using ReviewReservationReleaser = std::function<Result<ReviewReservationRelease, std::string>()>;

// The rollback's two steps, for the review's repository and session.
struct PrivateReviewRollback {
  std::function<Result<void, std::string>()> remove_snapshot;
  ReviewReservationReleaser release_reservation;  // purpose private_review, for the review's owner
};

// The claim's refusal, "Private review ownership reservation disappeared"
// when nothing is reserved any more, then "; additionally the exact private
// review event capability changed during rollback", "; additionally failed
// to release the exact private review event capability: {}", or "; private
// review recovery authority was retained because " with "snapshot cleanup
// failed: {}", "exact durable/runtime reservation rollback failed: {}" and
// "exact durable/runtime reservation remained busy" joined by "; ".
Result<PrivateReviewOwnership, std::string> claim_private_review_ownership(
    const agents::SpawnReservationLookup& lookup, std::string_view session_id,
    const agents::OrchestrationAgentSessionOwner& owner, agents::ReviewEventCapability capability,
    const PrivateReviewRollback& rollback);

// A failed step after the registration releases the reservation; a failed
// release is added: "{error}; additionally failed to release the private
// review ownership reservation: {why}". A success is returned untouched.
template <class T>
Result<T, std::string> release_review_reservation_on_error(Result<T, std::string> result,
                                                           const ReviewReservationReleaser& release) {
  if (result.has_value()) return result;
  auto released = release();
  if (released.has_value()) return result;
  return fail(result.error() + "; additionally failed to release the private review ownership reservation: " +
              released.error());
}

}  // namespace qz::orchestration
