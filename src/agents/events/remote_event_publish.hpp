#pragma once
// publish_remote_event: offers a payload to the receivers of the remote event
// bus, right after the publisher emitted it to the interface under the same
// name. While AppState is not registered, holds no bus, or the bus has no
// receiver it does nothing and the payload is never built: with nobody
// listening an event costs one lookup and one short lock. A payload that
// cannot be built is dropped with "[remote-bus] failed to serialize event on
// {channel}" at warn. It never fails towards its caller and never blocks it.

#include <optional>
#include <string_view>

#include "core/json/value.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {

struct AppState;
class RemoteEventBus;

inline constexpr std::string_view kRemoteBusTarget = "quillarbor_lib::remote::bus";

// The bus when `state` holds one that has a receiver, else null.
[[nodiscard]] RemoteEventBus* listened_remote_bus(const AppState* state);
// The same for the AppState registered with `app`.
[[nodiscard]] RemoteEventBus* listened_remote_bus(const shell::ApplicationHandle& app);
// Sends `payload` on `channel`, or logs the failure when there is none.
void send_remote_event(RemoteEventBus& bus, std::string_view channel, std::optional<json::Value> payload);

// `build_payload` returns the payload as an optional JSON value (empty when
// it cannot be built); it is called only when a receiver exists.
// `source` is the AppState or the application handle it is registered with.
template <class Source, class BuildPayload>
void publish_remote_event(const Source& source, std::string_view channel, BuildPayload&& build_payload) {
  if (RemoteEventBus* bus = listened_remote_bus(source)) {
    send_remote_event(*bus, channel, std::optional<json::Value>(build_payload()));
  }
}

}  // namespace qz::agents
