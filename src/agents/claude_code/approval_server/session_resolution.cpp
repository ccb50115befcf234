#include "agents/claude_code/approval_server/session_resolution.hpp"

#include <vector>

#include "agents/claude_code/approval_server/approval_log.hpp"
#include "agents/app_state.hpp"

namespace qz::approval_server {

std::optional<std::string> resolve_hook_session(agents::AppState& app_state,
                                                const std::optional<std::string>& injected_id,
                                                const std::optional<std::string>& cli_session_id,
                                                const std::optional<std::string>& cwd) {
  if (injected_id) {
    if (app_state.live_sessions.lock()->contains(*injected_id)) return injected_id;
    if (app_state.session_modes.lock()->contains(*injected_id)) return injected_id;
  }
  if (cli_session_id) {
    auto ids = app_state.cli_session_ids.lock();
    for (const auto& [session, cli_id] : *ids) {
      if (cli_id == *cli_session_id) return session;
    }
  }
  if (cwd) {
    std::vector<std::string> matches;
    {
      auto sessions = app_state.live_sessions.lock();
      for (const auto& [session, record] : *sessions) {
        if (record.project_path == *cwd) matches.push_back(session);
      }
    }
    if (matches.size() == 1) return matches.front();
    if (matches.size() > 1) {
      QZ_LOG_WARN(kApprovalLogTarget, "[approval-server] Ambiguous CWD match: {} sessions share path {}",
                  matches.size(), *cwd);
    }
  }
  return std::nullopt;
}

}  // namespace qz::approval_server
