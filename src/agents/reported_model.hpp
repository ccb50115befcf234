#pragma once
// The model an agent reports for its session, adopted by every family.

#include <string>

namespace qz::agents {
struct AppState;
}

namespace qz::agents {

// A session created without a model runs the one its agent reports: that is
// the session's model, in the live-session table and in its stored row (any
// agent's). A model already set stays; a failed store is logged.
void adopt_reported_model(AppState* state, const std::string& session_id, const std::string& model);

// The stored half of the above: the session's row takes the model when it
// has none. A failed store is logged.
void store_reported_model(AppState* state, const std::string& session_id, const std::string& model);

}  // namespace qz::agents
