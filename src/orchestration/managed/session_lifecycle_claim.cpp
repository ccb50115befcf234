/*
 * Guards a session's lifecycle with in-memory claims and compares a claimed spawn with its durable
 * marker. The three claim functions build on one another and differ in how they report that a
 * claim is already held. The two marker checks do the same: the strict one demands a matching
 * marker, and the wider one also accepts a private review that has none. Both return whether the
 * spawn is settled and keep errors for a state that contradicts the entry.
 */
#include "orchestration/managed/session_lifecycle_claim.hpp"

#include <fmt/format.h>

#include "agents/events/review_event_registry.hpp"
#include "core/app_error.hpp"
#include "storage/records/managed_session_binding.hpp"

namespace qz::orchestration::managed {
namespace {

std::string no_reservation(std::string_view session_id) {
  return fmt::format("Session {} claimed spawn has no durable orchestration reservation", session_id);
}

}  // namespace

// Has three outcomes: the claim itself, an empty value when the id is already claimed, and an
// error for any other refusal.
Result<std::optional<agents::SessionLifecycleClaim>, std::string> lock_session_lifecycle(
    agents::LifecycleTransitions& transitions, std::string_view session_id) {
  auto claimed = agents::begin_session_lifecycle_transition(transitions, session_id);
  if (claimed.has_value()) return std::optional<agents::SessionLifecycleClaim>(std::move(*claimed));
  // Refused either because the set is poisoned or because the id is in it.
  auto table = transitions.table().lock();
  // The table is locked a second time, after the refused attempt. If the holder has let go in
  // between, the id is no longer there and the original refusal is returned as the error.
  if (table && (*table)->contains(session_id)) return std::optional<agents::SessionLifecycleClaim>();
  return fail(std::move(claimed).error());
}

Result<std::optional<agents::SessionLifecycleClaim>, std::string> lock_session_lifecycle_unless_held(
    agents::LifecycleTransitions& transitions, std::string_view session_id, bool already_held) {
  // Empty means here that the caller's own claim still covers the session, whereas from
  // lock_session_lifecycle it means that a claim exists already.
  if (already_held) return std::optional<agents::SessionLifecycleClaim>();
  QZ_TRY(auto claim, require_session_lifecycle(transitions, session_id));
  return std::optional<agents::SessionLifecycleClaim>(std::move(claim));
}

Result<agents::SessionLifecycleClaim, std::string> require_session_lifecycle(agents::LifecycleTransitions& transitions,
                                                                             std::string_view session_id) {
  QZ_TRY(auto claim, lock_session_lifecycle(transitions, session_id));
  if (!claim) return fail(fmt::format("A lifecycle transition is already in progress for session {}", session_id));
  // The caller owns the claim from here on and must keep it for as long as the transition lasts.
  return std::move(*claim);
}

Result<bool, std::string> check_claimed_spawn_generation(storage::Database& database, std::string_view session_id,
                                                         const OrchestrationSessionEntry& entry) {
  auto marker = storage::read_managed_session_marker(database, session_id);
  if (!marker.has_value()) return fail(marker.error().display());
  if (!marker->has_value()) return fail(no_reservation(session_id));
  const storage::ManagedSessionMarker& found = **marker;
  // The settled flag counts only for the same generation: with an entry of attempt 2 and a marker
  // of attempt 1 the answer is an error, even if that marker is settled.
  if (found.session_id == session_id && found.run_id == entry.owner.run_id && found.step_id == entry.owner.step_id &&
      found.attempt == entry.owner.attempt &&
      found.purpose == agents::orchestration_session_purpose_text(entry.purpose)) {
    return found.settled;
  }
  return fail(
      fmt::format("Session {} claimed spawn no longer matches its durable orchestration generation", session_id));
}

Result<bool, std::string> claimed_spawn_is_settled(agents::ReviewEventRegistry* review_events,
                                                   const agents::OrchestrationSessionSlot& sessions,
                                                   storage::Database& database, std::string_view session_id,
                                                   const OrchestrationSessionEntry& entry) {
  auto marker = storage::read_managed_session_marker(database, session_id);
  if (!marker.has_value()) return fail(marker.error().display());
  // The strict check reads the marker again, so a marker removed between the two reads ends in its
  // missing-reservation error.
  if (marker->has_value()) return check_claimed_spawn_generation(database, session_id, entry);
  // Only a private review may lack a marker; its state is then judged from memory, first by its
  // running turn and then by its registry entry.
  if (entry.purpose != OrchestrationSessionPurpose::kPrivateReview) return fail(no_reservation(session_id));
  if (review_events != nullptr) {
    QZ_TRY(const bool reviewing, review_events->has_turn(session_id));
    if (reviewing) return false;
  }
  if (!sessions) return true;
  auto registry = std::dynamic_pointer_cast<ManagedSessionRegistry>(sessions);
  // A registry of another type has no entries to look up, so the session counts as settled once
  // that registry no longer manages it.
  if (!registry) return !sessions->is_native_managed(session_id);
  QZ_TRY(const EntryHandle held, registry->find(session_id));
  // The entry found is not compared with the one passed in: whichever unretired entry holds this
  // id makes the answer false.
  return held == nullptr || held->retired.load();
}

}  // namespace qz::orchestration::managed
