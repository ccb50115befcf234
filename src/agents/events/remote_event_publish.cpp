/*
 * Looks up the bus through AppState and hands it a finished payload as one message; a payload that
 * came back empty ends in a warning instead of a send.
 */
#include "agents/events/remote_event_publish.hpp"

#include <string>
#include <utility>

#include "agents/app_state.hpp"
#include "agents/events/remote_event_bus.hpp"
#include "core/log/log.hpp"

namespace qz::agents {

RemoteEventBus* listened_remote_bus(const AppState* state) {
  // The order matters, as each test guards the dereference after it. The returned pointer does not
  // own the bus.
  if (state == nullptr || !state->remote_bus || !state->remote_bus->has_receivers()) return nullptr;
  return state->remote_bus.get();
}

RemoteEventBus* listened_remote_bus(const shell::ApplicationHandle& app) {
  return listened_remote_bus(app.state().try_get<AppState>());
}

void send_remote_event(RemoteEventBus& bus, std::string_view channel, std::optional<json::Value> payload) {
  if (!payload) {
    QZ_LOG_WARN(kRemoteBusTarget, "[remote-bus] failed to serialize event on {}", channel);
    return;
  }
  bus.send(RemoteBusMessage{std::string(channel), std::move(*payload)});
}

}  // namespace qz::agents
