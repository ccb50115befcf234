#include "sessions/session_shutdown.hpp"

#include <string>
#include <unordered_map>
#include <utility>

#include "agents/claude_code/session/app_state.hpp"
#include "core/log/log.hpp"

namespace qz::sessions {
namespace {
constexpr const char* kSessionExitLogTarget = "quillarbor_lib";
}  // namespace

boost::asio::awaitable<void> shut_down_session_agents(agents::AppState& state) {
  std::unordered_map<std::string, agents::AgentHandle> live;
  {
    auto guard = co_await state.live_agents.mutex.lock();
    live = std::exchange(state.live_agents.handles, {});
  }
  for (auto& [session_id, handle] : live) {
    QZ_LOG_INFO(kSessionExitLogTarget, "[exit] Shutting down CLI process for session {}", session_id);
    if (handle) co_await handle->shutdown();
    handle.reset();
  }

  std::unordered_map<std::string, agents::AgentHandle> held;
  {
    std::lock_guard lock(state.recovery_held_agents.mutex);
    held = std::exchange(state.recovery_held_agents.handles, {});
  }
  for (auto& [session_id, handle] : held) {
    QZ_LOG_INFO(kSessionExitLogTarget, "[exit] Shutting down recovery-held CLI process for session {}", session_id);
    if (handle) co_await handle->shutdown();
    handle.reset();
  }

  {
    auto guard = co_await state.stop_signals.mutex.lock();
    auto signals = std::exchange(state.stop_signals.signals, {});
    for (auto& [session_id, signal] : signals) {
      if (signal) signal->send(true);
    }
  }
}

}  // namespace qz::sessions
