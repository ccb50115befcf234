/*
 * Decides whether a session id may be created by comparing the caller's claim, an owner with a
 * purpose or neither, with what the database and the registries hold. With an owner, whatever is
 * found must agree with the claim; without one, a trace of orchestration refuses the id. A second
 * check serves a reservation about to spawn: it materialises the step workspace and compares the
 * node's kind with the reserved purpose.
 */
#include "sessions/orchestration_admission.hpp"

#include <fmt/format.h>

#include "agents/events/managed_session_cancellation.hpp"
#include "core/app_error.hpp"
#include "storage/records/managed_session_binding.hpp"

namespace qz::sessions {
namespace {

// The two fields come from separate look-ups, so referenced can be true while marker is empty;
// admission refuses that combination with or without an owner.
struct DurableOrchestrationView {
  std::optional<storage::ManagedSessionMarker> marker;
  bool referenced = false;
};

// A failure of either read is returned as an error, so it is never mistaken for an id without
// records.
Result<DurableOrchestrationView, std::string> read_durable_view(storage::Database* database,
                                                                std::string_view session_id) {
  DurableOrchestrationView view;
  auto marker = storage::read_managed_session_marker(*database, session_id);
  if (!marker) return fail(marker.error().display());
  view.marker = std::move(*marker);
  auto referenced = storage::find_managed_session_binding(*database, session_id);
  if (!referenced) return fail(referenced.error().display());
  view.referenced = *referenced;
  return view;
}

// A settled marker never matches, and a marker of attempt 1 does not admit attempt 2 of the same
// step. The marker holds its purpose as text, hence the comparison with the text form.
bool marker_matches(const storage::ManagedSessionMarker& marker, const agents::OrchestrationAgentSessionOwner& owner,
                    agents::OrchestrationSessionPurpose purpose) {
  return !marker.settled && marker.run_id == owner.run_id && marker.step_id == owner.step_id &&
         marker.attempt == owner.attempt && marker.purpose == agents::orchestration_session_purpose_text(purpose);
}

}  // namespace

Result<void, std::string> admit_orchestration_session_ownership(
    storage::Database* database, agents::ManagedSessionCancellation& registry, std::string_view session_id,
    const std::optional<agents::OrchestrationAgentSessionOwner>& owner,
    std::optional<agents::OrchestrationSessionPurpose> purpose) {
  // The look-ups below use this parsed id, not the caller's spelling.
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const DurableOrchestrationView durable, read_durable_view(database, id));
  QZ_TRY(const auto review, registry.find_review_binding(id));
  const bool in_review = review.has_value();

  if (owner) {
    QZ_TRY(const auto checked_owner, agents::check_orchestration_session_input(*owner));
    if (!purpose) return fail(std::string("Managed orchestration session creation requires a recognized purpose"));
    QZ_TRY(const auto entry, registry.find_entry(id));
    // An entry with the same owner and purpose passes here but still needs the durable marker
    // checked next.
    if (entry && (entry->owner != checked_owner || entry->purpose != *purpose)) {
      return fail(fmt::format("Session {} already has a different orchestration owner", id));
    }
    // Without a marker, only an id that no source knows is admitted; a registry entry alone is
    // refused, even when its owner equals the claimed one.
    if (!durable.marker) {
      if (durable.referenced || in_review || entry) {
        return fail(fmt::format(
            "Session {} has managed orchestration ownership without an exact active durable marker", id));
      }
      return {};
    }
    if (!marker_matches(*durable.marker, checked_owner, *purpose)) {
      return fail(fmt::format("Session {} has a different or settled durable orchestration owner", id));
    }
    return {};
  }
  if (purpose) return fail(std::string("Orchestration session purpose requires an explicit owner"));
  // The session registry is asked only when the other sources are silent, because otherwise the
  // refusal is already certain.
  if (!durable.referenced && !in_review) {
    QZ_TRY(const auto reserved, registry.find_entry(id));
    if (!reserved) return {};
  }
  return fail(fmt::format(
      "Session {} is reserved for managed orchestration and cannot be created through the generic session lifecycle",
      id));
}

Result<OrchestrationSessionBinding, std::string> check_reservation_purpose(
    std::string_view session_id, agents::OrchestrationSessionPurpose purpose,
    const StepWorkspaceMaterializer& materialize_step_workspace) {
  // Refused before the callback runs, so no workspace is materialised for a private review.
  if (purpose == agents::OrchestrationSessionPurpose::kPrivateReview) {
    return fail(fmt::format("Session {} private review capability cannot enter the renderer session spawn path",
                            session_id));
  }
  QZ_TRY(auto binding, materialize_step_workspace());
  // For example, an agent turn makes this false, so a node flagged as workspace materialisation is
  // refused, and the reverse holds too.
  const bool wants_materialization = purpose == agents::OrchestrationSessionPurpose::kWorkspaceMaterialization;
  if (binding.workspace_materialization_node != wants_materialization) {
    return fail(fmt::format("Session {} orchestration reservation purpose {} differs from its frozen node purpose",
                            session_id, agents::orchestration_session_purpose_text(purpose)));
  }
  return binding;
}

}  // namespace qz::sessions
