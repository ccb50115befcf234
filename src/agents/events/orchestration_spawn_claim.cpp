/*
 * Grants the single right to start a reserved session and requests teardown when that start is
 * abandoned. A claim passes the input checks, the lookup, the owner comparison and then the atomic
 * flags, so a refusal before the compare-and-set leaves `claimed` as it was. The claim shares
 * ownership of the reservation, which keeps the flags alive for its destructor.
 */
#include "agents/events/orchestration_spawn_claim.hpp"

#include <fmt/format.h>

namespace qz::agents {

OrchestrationSpawnClaim::~OrchestrationSpawnClaim() {
  // Moving a claim disarms its source, so the temporary moved into the returned optional does not
  // request teardown when it is destroyed.
  if (armed_ && reservation_) reservation_->teardown_requested.store(true);
}

std::string no_spawn_reservation_text(std::string_view session_id) {
  return fmt::format("Session {} has no orchestration ownership reservation", session_id);
}

Result<std::optional<OrchestrationSpawnClaim>, std::string> claim_orchestration_spawn_reservation(
    const SpawnReservationLookup& lookup, std::string_view session_id,
    const std::optional<OrchestrationAgentSessionOwner>& owner, const std::function<void()>& between_reads) {
  QZ_TRY(std::string id, parse_orchestration_session_id(session_id));
  // The owner is checked, but compared as presented: an owner whose ids
  // differ from the reservation's in any byte, blanks included, is another
  // attempt's.
  if (owner) QZ_TRY_VOID(check_orchestration_session_input(*owner));
  // The lookup gets the canonical id, so different spellings of one UUID reach the same entry.
  QZ_TRY(std::shared_ptr<OrchestrationSpawnReservation> reservation, lookup(id));
  if (!reservation) {
    if (owner) return fail(no_spawn_reservation_text(id));
    return std::optional<OrchestrationSpawnClaim>();
  }
  if (!owner) {
    return fail(
        fmt::format("Session {} is reserved by the orchestrator and requires its explicit owner capability", id));
  }
  const OrchestrationAgentSessionOwner& reserved = reservation->owner;
  if (reserved.attempt != owner->attempt || reserved.run_id != owner->run_id || reserved.step_id != owner->step_id) {
    return fail(fmt::format("Session {} is owned by a different orchestration attempt", id));
  }
  // Captures `id` by reference, so it must not run after `id` is moved into the claim.
  const auto revoked = [&] { return fmt::format("Session {} orchestration spawn reservation was revoked", id); };
  if (reservation->revoked_or_cancelled()) return fail(revoked());
  if (between_reads) between_reads();
  bool expected = false;
  // Of two racing callers, one turns false into true and goes on; the other finds true and is
  // refused.
  if (!reservation->claimed.compare_exchange_strong(expected, true)) {
    return fail(fmt::format("Session {} orchestration spawn is already claimed", id));
  }
  // A revocation that landed during the claim; the reservation stays claimed.
  if (reservation->revoked_or_cancelled()) return fail(revoked());
  return std::optional<OrchestrationSpawnClaim>(OrchestrationSpawnClaim(std::move(id), std::move(reservation)));
}

}  // namespace qz::agents
