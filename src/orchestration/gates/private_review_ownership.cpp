/*
 * Claims the session's spawn reservation for a review and, when no claim comes back, lets the
 * outcome of the two rollback steps decide whether the event capability is released here or left
 * to its drop. Each failure text starts with the reason the claim was not made, so later troubles
 * add to the cause and never hide it.
 */
#include "orchestration/gates/private_review_ownership.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

namespace qz::orchestration {

Result<PrivateReviewOwnership, std::string> claim_private_review_ownership(
    const agents::SpawnReservationLookup& lookup, std::string_view session_id,
    const agents::OrchestrationAgentSessionOwner& owner, agents::ReviewEventCapability capability,
    const PrivateReviewRollback& rollback) {
  auto claimed = agents::claim_orchestration_spawn_reservation(lookup, session_id, owner);
  if (claimed.has_value() && claimed->has_value()) {
    // Disarmed before the move, so the capability handed to the caller no longer removes its entry
    // when dropped.
    capability.disarm();
    return PrivateReviewOwnership{std::move(capability), std::move(**claimed)};
  }
  // A success without a claim and the lookup's "no reservation" error mean the same thing here and
  // share one message; other errors keep their own text.
  std::string message = claimed.has_value() || claimed.error() == agents::no_spawn_reservation_text(session_id)
                            ? std::string("Private review ownership reservation disappeared")
                            : claimed.error();

  auto removed = rollback.remove_snapshot();
  auto released = rollback.release_reservation();
  if (removed.has_value() && released.has_value() && *released == ReviewReservationRelease::kReleased) {
    // On both failure returns below the capability is still armed, so its drop remains the
    // fallback.
    auto let_go = capability.registry()->release(capability.session_id(), capability.token());
    if (!let_go.has_value()) {
      return fail(message + "; additionally failed to release the exact private review event capability: " +
                  let_go.error());
    }
    if (!*let_go) return fail(message + "; additionally the exact private review event capability changed during rollback");
    capability.disarm();
    return fail(std::move(message));
  }
  // A busy reservation counts as a problem even though the release call itself succeeded.
  std::vector<std::string> problems;
  if (!removed.has_value()) problems.push_back("snapshot cleanup failed: " + removed.error());
  if (!released.has_value()) {
    problems.push_back("exact durable/runtime reservation rollback failed: " + released.error());
  } else if (*released == ReviewReservationRelease::kBusy) {
    problems.push_back("exact durable/runtime reservation remained busy");
  }
  return fail(fmt::format("{}; private review recovery authority was retained because {}", message,
                          fmt::join(problems, "; ")));
}

}  // namespace qz::orchestration
