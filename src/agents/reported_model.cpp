/*
 * Fills in a session's missing model, first in the live table and then in the database.
 */
#include "agents/reported_model.hpp"

#include "agents/app_state.hpp"
#include "agents/events/emit_path.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "storage/records/session_updates.hpp"

namespace qz::agents {

void adopt_reported_model(AppState* state, const std::string& session_id, const std::string& model) {
  if (state == nullptr || model.empty()) return;
  {
    auto sessions = state->live_sessions.lock();
    auto record = sessions->find(session_id);
    // An unknown session and one that has a model both stop here, leaving the stored row alone
    // too; an empty string counts as no model.
    if (record == sessions->end() || (record->second.model && !record->second.model->empty())) return;
    record->second.model = model;
  }
  // Runs after the block has released the table's lock, so the database write holds up no other
  // user.
  store_reported_model(state, session_id, model);
}

void store_reported_model(AppState* state, const std::string& session_id, const std::string& model) {
  if (state == nullptr || model.empty()) return;
  if (auto stored = storage::set_session_model_if_unset(*state->database, session_id, model); !stored) {
    QZ_LOG_WARN(kRouterTarget, "[message-router] Failed to persist the model for {}: {}", session_id,
                stored.error().display());
  }
}

}  // namespace qz::agents
