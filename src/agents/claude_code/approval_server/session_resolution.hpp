#pragma once
// Which application session a hook call belongs to, from its three clues in
// order: the injected session id (live, or a hidden helper session with only
// a mode), the agent CLI's conversation id, the working directory (exactly
// one live session with that project path). Exact byte comparisons; each
// table is locked for its own lookup only.

#include <optional>
#include <string>

namespace qz::agents {
struct AppState;
}

namespace qz::approval_server {

[[nodiscard]] std::optional<std::string> resolve_hook_session(agents::AppState& app_state,
                                                              const std::optional<std::string>& injected_id,
                                                              const std::optional<std::string>& cli_session_id,
                                                              const std::optional<std::string>& cwd);

}  // namespace qz::approval_server
