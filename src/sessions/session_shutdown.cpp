/*
 * Empties three shared tables at exit: live agents, then recovery-held agents, then stop signals.
 * The agent tables are swapped into locals, so a session entered after its swap is not shut down
 * by this call. Because every shutdown is awaited in turn, one that does not return keeps the
 * later agents and all stop signals waiting.
 */
#include "sessions/session_shutdown.hpp"

#include <utility>

#include "agents/app_state.hpp"
#include "core/log/log.hpp"

namespace qz::sessions {
namespace {
constexpr const char* kSessionExitLogTarget = "quillarbor_lib";
}  // namespace

boost::asio::awaitable<void> shut_down_session_agents(agents::AppState& state) {
  agents::LiveAgents::Table live;
  {
    auto table = co_await state.live_agents.lock();
    live = std::exchange(*table, {});
  }
  for (auto& [session_id, handle] : live) {
    QZ_LOG_INFO(kSessionExitLogTarget, "[exit] Shutting down CLI process for session {}", session_id);
    if (handle) co_await handle->shutdown();
    handle.reset();
  }

  auto held = std::exchange(*state.process_recovery_authorities.lock(), {});
  for (auto& [token, authority] : held) {
    QZ_LOG_INFO(kSessionExitLogTarget, "[exit] Shutting down recovery-held CLI process for session {}",
                authority.owner_session_id);
    if (authority.agent) co_await authority.agent->shutdown();
    authority.agent.reset();
  }

  {
    // Unlike the agents, the signals are sent while the table's lock is still held; nothing is
    // awaited in this loop.
    auto table = co_await state.stop_signals.lock();
    auto signals = std::exchange(*table, {});
    for (auto& [session_id, signal] : signals) {
      if (signal) signal->send(true);
    }
  }
}

}  // namespace qz::sessions
