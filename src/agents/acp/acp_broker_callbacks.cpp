/*
 * Gives an ACP session's approval bridge its ways into the application. Approval events pass a
 * managed-ownership check before they are emitted, and shell commands of worktree sessions are
 * held against the project's deploy guard. Both find AppState through the application handle and
 * go on without it: the event is dropped, the guard does not apply.
 */
#include "agents/acp/acp_broker_callbacks.hpp"

#include "agents/app_state.hpp"
#include "agents/approval/project_context_switch.hpp"
#include "agents/tool_guard.hpp"
#include "core/app_error.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "storage/records/managed_session_binding.hpp"

namespace qz::agents::acp {

namespace acp_broker_callbacks_detail {
constexpr std::string_view kAcpBrokerTarget = "quillarbor_lib::agents::acp";
}  // namespace acp_broker_callbacks_detail

bool forward_acp_approval_event(const shell::ApplicationHandle& app, const std::string& session_id,
                                std::string_view event, const json::Value& payload) {
  using acp_broker_callbacks_detail::kAcpBrokerTarget;
  if (event == "tool-approval-request" || event == "tool-approval-dismiss") {
    auto* state = app.state().try_get<AppState>();
    if (state == nullptr) {
      QZ_LOG_WARN(kAcpBrokerTarget,
                  "[acp {}] suppressed {}: managed ownership unavailable: Quillarbor app state is unavailable",
                  session_id, event);
      // A dropped event still counts as handled, so the caller sees the same result as for an
      // emitted one. Unknown ownership is treated like managed ownership, here and after a failed
      // lookup.
      return true;
    }
    auto managed = storage::find_managed_session_binding(*state->database, session_id);
    if (!managed) {
      QZ_LOG_WARN(kAcpBrokerTarget, "[acp {}] suppressed {}: managed ownership unavailable: {}", session_id, event,
                  managed.error().display());
      return true;
    }
    if (*managed) return true;
  }
  app.emit_json(event, json::to_string(payload));
  return true;
}

std::optional<std::string> acp_worktree_deploy_guard(const shell::ApplicationHandle& app, const std::string& session_id,
                                                     const std::string& command) {
  auto* state = app.state().try_get<AppState>();
  if (state == nullptr) return std::nullopt;
  std::string checkout;
  {
    auto live = state->live_sessions.lock();
    auto found = live->find(session_id);
    if (found == live->end() || !found->second.worktree_path) return std::nullopt;
    // The path is copied because found is valid only under the lock. The block ends that lock
    // before the guard is loaded, so other users of live_sessions do not wait for the loading.
    checkout = found->second.project_path;
  }
  const auto guard = load_worktree_deploy_guard(checkout);
  if (guard.empty()) return std::nullopt;
  return match_worktree_deploy_guard(command, guard, checkout);
}

bool project_context_auto_approve_enabled() {
  return approval_server::shared_project_context_switch()->read();
}

ReviewEventLookup review_event_lookup(std::shared_ptr<ReviewEventRegistry> registry) {
  // The lambda shares ownership, so the registry lives at least as long as any copy of the lookup.
  return [registry = std::move(registry)](const std::string& session_id) {
    return approval_server::find_review_event_binding(*registry, session_id);
  };
}

}  // namespace qz::agents::acp
