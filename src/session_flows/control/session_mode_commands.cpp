/*
 * Entry points for a session's mode and response-only switches. The mode change is forwarded whole
 * to change_session_permission_mode, while the other two run the orchestration refusal themselves
 * and then write one piece of shared state: the session_modes table or the approval broker's set.
 * A refusal returns before anything is written.
 */
#include "session_flows/control/session_mode_commands.hpp"

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "core/log/log.hpp"
#include "session_flows/control/permission_mode_change.hpp"
#include "sessions/orchestration_ownership.hpp"

namespace qz::session_flows {

boost::asio::awaitable<Result<void, std::string>> set_session_mode(agents::AppState& state, std::string session_id,
                                                                  agents::PermissionMode mode,
                                                                  std::optional<bool> require_control_ack) {
  auto changing = change_session_permission_mode(state, std::move(session_id), mode, require_control_ack);
  co_return co_await std::move(changing);
}

boost::asio::awaitable<Result<void, std::string>> sync_session_mode(agents::AppState& state, std::string session_id,
                                                                   agents::PermissionMode mode) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "reconfigured"));
  QZ_LOG_INFO("quillarbor_lib::commands::session", "[sync_session_mode] session_id={}, mode={}", session_id,
              agents::debug_name(mode));
  // An earlier mode for the same id is overwritten. The lock lasts for this statement alone, and
  // the id is moved only now because the log line above still reads it.
  state.session_modes.lock()->insert_or_assign(std::move(session_id), mode);
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> set_session_response_only(agents::AppState& state,
                                                                           std::string session_id, bool enabled) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "reconfigured"));
  // Disabling skips the agent look-up, so the flag can still be cleared once the agent has stopped
  // or left the table. The table's lock ends with this block, before the broker is called.
  if (enabled) {
    auto live_agents = co_await state.live_agents.lock();
    auto found = live_agents->find(session_id);
    if (found == live_agents->end()) co_return fail("Session not found: " + session_id);
    if (!found->second->is_running()) co_return fail("Session is not running: " + session_id);
  }
  // Without an approval server there are no tool calls to deny.
  if (state.approval_broker) state.approval_broker->set_response_only(session_id, enabled);
  co_return Result<void, std::string>{};
}

}  // namespace qz::session_flows
