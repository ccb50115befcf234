/*
 * Gives back the durable marker of a session reservation after checking that the caller really
 * owns it. Both public functions run the same checks in the same order and differ only in whether
 * the step's current state may refuse the release. A missing marker is an answer of false, while a
 * marker that belongs to someone else or is settled is an error.
 */
#include "orchestration/managed/reservation_release.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/store/managed_sessions.hpp"
#include "storage/records/managed_session_binding.hpp"

namespace qz::orchestration::managed {
namespace {

Result<bool, std::string> release_marker(storage::Database& database, const std::string& session_id,
                                         const agents::OrchestrationAgentSessionOwner& owner,
                                         agents::OrchestrationSessionPurpose purpose, bool guard_attempt) {
  auto marker = storage::read_managed_session_marker(database, session_id);
  if (!marker.has_value()) return fail(marker.error().display());
  if (!*marker) return false;
  const std::string_view purpose_text = agents::orchestration_session_purpose_text(purpose);
  // All four fields must agree: a marker of attempt 1 asked for by an owner of attempt 2 is an
  // error, not false.
  if ((*marker)->run_id != owner.run_id || (*marker)->step_id != owner.step_id ||
      (*marker)->attempt != owner.attempt || (*marker)->purpose != purpose_text) {
    return fail(
        fmt::format("Session {} durable reservation belongs to a different orchestration owner or purpose", session_id));
  }
  // Comes before the settled check, so a marker that fails both is reported with the guard's
  // refusal.
  if (guard_attempt) {
    QZ_TRY_VOID(check_session_purpose_binding(database, owner, purpose));
  }
  if ((*marker)->settled) {
    return fail(fmt::format("Session {} durable reservation is already settled and cannot be released", session_id));
  }
  // The read above and this release are separate database calls, so the full owner goes along and
  // not just the id. A false from the store is passed on unchanged.
  const ManagedSessionOwner exact{session_id, owner.run_id, owner.step_id, owner.attempt, std::string(purpose_text)};
  auto released = release_exact_managed_session(database, exact);
  if (!released.has_value()) return fail(released.error().display());
  return *released;
}

}  // namespace

Result<bool, std::string> release_durable_session_reservation(storage::Database& database,
                                                              const std::string& session_id,
                                                              const agents::OrchestrationAgentSessionOwner& owner,
                                                              agents::OrchestrationSessionPurpose purpose) {
  return release_marker(database, session_id, owner, purpose, true);
}

Result<bool, std::string> release_rolled_back_spawn_reservation(storage::Database& database,
                                                                const std::string& session_id,
                                                                const agents::OrchestrationAgentSessionOwner& owner,
                                                                agents::OrchestrationSessionPurpose purpose) {
  // If the step has moved on to attempt 2, the rollback of attempt 1 still gets past this point,
  // where the guarded variant would refuse.
  return release_marker(database, session_id, owner, purpose, false);
}

}  // namespace qz::orchestration::managed
