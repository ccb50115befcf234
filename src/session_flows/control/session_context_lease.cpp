/*
 * Brackets an agent restart with a project-context lease. The first coroutine copies the session's
 * live record and requests the lease from its paths and agent id. The second is handed the
 * restart's result, releases the lease if that is an error, and passes the result on. With a null
 * state.project_context neither touches a lease, and both discard what the lease call returns.
 */
#include "session_flows/control/session_context_lease.hpp"

#include <optional>
#include <utility>

#include "agents/app_state.hpp"
#include "project_context/session_leases.hpp"

namespace qz::session_flows {

boost::asio::awaitable<void> take_resumed_session_lease(shell::ApplicationHandle app, agents::AppState& state,
                                                        std::string session_id) {
  if (!state.project_context) co_return;
  std::optional<agents::LiveSessionRecord> record;
  {
    // The record is copied so that the registry lock ends with this block instead of being held
    // across the co_await below.
    auto records = state.live_sessions.lock();
    if (auto found = records->find(session_id); found != records->end()) record = found->second;
  }
  if (!record) co_return;
  auto lease = project_context::acquire_session_context_lease(
      state.project_context, {.app = std::move(app),
                              .session_id = session_id,
                              .project_path = record->project_path,
                              .workspace_path = record->workspace_path,
                              .agent_id = std::string(agents::agent_id_code(record->agent_id)),
                              .bridge = state.context_bridge});
  (void)co_await std::move(lease);
}

boost::asio::awaitable<Result<void, std::string>> settle_resumed_session_lease(agents::AppState& state,
                                                                              std::string session_id,
                                                                              Result<void, std::string> restarted) {
  if (!restarted.has_value() && state.project_context) {
    auto release = project_context::release_session_context(state.project_context, std::move(session_id));
    (void)co_await std::move(release);
  }
  co_return restarted;
}

}  // namespace qz::session_flows
