#include "agents/events/deferred_native_terminal.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "agents/app_state.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"

namespace qz::agents {
namespace {

constexpr std::string_view kDeferredLogTarget = "quillarbor_lib::agents";

// The shell reports a failed delivery only by throwing from its sink; the
// text of that failure, or nothing when the event went out.
std::optional<std::string> emit_to_interface(const shell::ApplicationHandle& app, std::string_view event,
                                             const json::Value& payload) {
  try {
    app.emit_json(event, json::to_string(payload));
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

}  // namespace

boost::asio::awaitable<void> deliver_deferred_native_terminal(HeldNativeTerminal held) {
  // AppState is registered at start-up before any session exists; without
  // it nothing can be terminalized, which is a failed terminalization.
  AppState* state = held.app.state().try_get<AppState>();
  if (state == nullptr) {
    QZ_LOG_ERROR(kDeferredLogTarget, "[orchestration {}] native fatal terminalization failed: {}", held.session_id,
                 "application state is unavailable");
    co_return;
  }
  // Keep the registry alive for the whole await, whatever replaces it meanwhile.
  std::shared_ptr<OrchestrationSessionRegistry> registry = state->orchestration_sessions;
  auto run_events = co_await registry->terminalize_native_session(*state, std::move(held.attestation));
  if (!run_events) {
    QZ_LOG_ERROR(kDeferredLogTarget, "[orchestration {}] native fatal terminalization failed: {}", held.session_id,
                 run_events.error());
    co_return;
  }
  for (const json::Value& run_event : *run_events) {
    if (auto failure = emit_to_interface(held.app, kOrchestrationRunEvent, run_event)) {
      QZ_LOG_WARN(kDeferredLogTarget, "[orchestration {}] deferred lifecycle event delivery failed: {}",
                  held.session_id, *failure);
    }
  }
  // A channel whose reader has gone does not take it; then the interface does.
  if (state->session_event_channels.route_to_session_channel(held.session_id, held.held_event)) co_return;
  if (auto failure = emit_to_interface(held.app, held.event_name, held.held_event)) {
    QZ_LOG_ERROR(kDeferredLogTarget, "[orchestration {}] deferred terminal delivery failed: {}", held.session_id,
                 *failure);
  }
}

void spawn_deferred_native_terminal(const boost::asio::any_io_executor& executor, HeldNativeTerminal held) {
  rt::spawn_detached(executor, deliver_deferred_native_terminal(std::move(held)));
}

}  // namespace qz::agents
