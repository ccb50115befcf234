#pragma once
// Forgetting the control requests a session's agent was sent and never
// answered, when the session is closed or cleaned up: each entry of
// pending_control_requests of the session is removed, and a permission-mode
// change waiting for one of their answers is told the channel closed
// ("set_permission_mode acknowledgement channel closed").

#include <string>

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

void drop_pending_control_requests(agents::AppState& state, const std::string& session_id);

}  // namespace qz::session_flows
