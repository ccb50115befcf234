#include "lib/exit/graceful_exit_cleanup.hpp"

#include <unordered_map>
#include <utility>

#include "agents/claude_code/session/app_state.hpp"
#include "core/log/log.hpp"
#include "language_services/language_service_manager.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::lib {
namespace {

constexpr const char* kExitLogTarget = "quillarbor_lib";

boost::asio::awaitable<void> shut_down_session_agents(agents::AppState& state) {
  std::unordered_map<std::string, agents::AgentHandle> live;
  {
    auto guard = co_await state.live_agents.mutex.lock();
    live = std::exchange(state.live_agents.handles, {});
  }
  for (auto& [session_id, handle] : live) {
    QZ_LOG_INFO(kExitLogTarget, "[exit] Shutting down CLI process for session {}", session_id);
    if (handle) co_await handle->shutdown();
    handle.reset();
  }

  std::unordered_map<std::string, agents::AgentHandle> held;
  {
    std::lock_guard lock(state.recovery_held_agents.mutex);
    held = std::exchange(state.recovery_held_agents.handles, {});
  }
  for (auto& [session_id, handle] : held) {
    QZ_LOG_INFO(kExitLogTarget, "[exit] Shutting down recovery-held CLI process for session {}", session_id);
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

}  // namespace

boost::asio::awaitable<void> graceful_exit_cleanup(shell::ApplicationHandle app, std::promise<void> done_param) {
  // Owned by the body, so that a panic destroys it while unwinding and the
  // waiter learns at once that no completion will come.
  std::promise<void> done = std::move(done_param);

  if (auto* state = app.state().try_get<agents::AppState>()) {
    co_await shut_down_session_agents(*state);
    if (state->context_bridge) co_await project_context::shutdown_context_bridge(*state->context_bridge);
    if (state->project_context) co_await project_context::shutdown_project_context_manager(*state->project_context);
  }

  if (auto* languages = app.state().try_get<language_services::LanguageServiceManager>()) {
    co_await language_services::shutdown_language_services(*languages);
  }

  if (auto* terminals = app.state().try_get<terminal::TerminalPool>()) {
    auto closed = co_await terminal::shutdown_all_terminals(*terminals);
    if (!closed.has_value()) {
      QZ_LOG_WARN(kExitLogTarget, "[exit] one or more integrated terminals could not be closed: {}",
                  closed.error().display());
    }
  }

  try {
    done.set_value();
  } catch (const std::future_error&) {
    // Nobody waits any more.
  }
}

}  // namespace qz::lib
