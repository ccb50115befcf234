/*
 * A claim is an id in the shared set: begin_session_lifecycle_transition inserts it and the
 * returned object's destructor erases it, so every way out of the caller's scope gives it back.
 * The registry must outlive its claims.
 */
#include "agents/session_tables/lifecycle_transitions.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log/log.hpp"

namespace qz::agents {

namespace {
constexpr std::string_view kLifecycleLogTarget = "quillarbor_lib::commands::session";
}

SessionLifecycleClaim::SessionLifecycleClaim(std::string session_id, LifecycleTransitions& registry)
    : session_id_(std::move(session_id)), registry_(&registry) {}

SessionLifecycleClaim::SessionLifecycleClaim(SessionLifecycleClaim&& other) noexcept
    : session_id_(std::move(other.session_id_)), registry_(std::exchange(other.registry_, nullptr)) {}

SessionLifecycleClaim::~SessionLifecycleClaim() {
  if (registry_ == nullptr) return;
  auto table = registry_->table().lock();
  if (!table) {
    QZ_LOG_ERROR(kLifecycleLogTarget, "[session_lifecycle] failed to release claim for {}: {}", session_id_,
                 table.error().display());
    return;
  }
  (*table)->erase(session_id_);
}

Result<SessionLifecycleClaim, std::string> begin_session_lifecycle_transition(LifecycleTransitions& registry,
                                                                              std::string_view session_id) {
  {
    auto table = registry.table().lock();
    if (!table) return fail(fmt::format("Session lifecycle lock poisoned: {}", table.error().display()));
    // The insertion is both the test and the reservation, so two callers cannot both find the id
    // free.
    if (!(*table)->emplace(session_id).second) {
      return fail(fmt::format("A lifecycle transition is already in progress for session {}", session_id));
    }
  }
  // The temporary is moved into the Result, which nulls its registry_; its destructor therefore
  // returns early and the id stays claimed.
  return SessionLifecycleClaim(std::string(session_id), registry);
}

}  // namespace qz::agents
