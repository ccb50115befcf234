#pragma once
// RemoteEventBus: the in-process bus on which the agent integrations and the
// approval server offer a copy of what they emit to the interface, for
// remote-access clients. Held by AppState through a shared handle, built once
// with no receiver and never replaced, and handed out by its type among the
// managed state (a job that must keep it takes a shared handle from the
// reference).
//
// It keeps the last 2,048 messages; a receiver sees those sent after it
// subscribed, in send order, and a slow one loses the oldest (Lagged) instead
// of slowing publishers down. Sending never waits.
//
// It also carries the remote-access switch, false when built: the setup hook
// copies the settings' switch into it once, and the remote settings commands
// change it after a successful save. Publishing does not look at it.
// Callable from any thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "core/json/value.hpp"
#include "core/sync/broadcast.hpp"

namespace qz::agents {

struct RemoteBusMessage {
  std::string channel;  // the interface event name the payload went out under
  json::Value payload;  // an object; an agent event's first key is "type"
};

class RemoteEventBus : public std::enable_shared_from_this<RemoteEventBus> {
 public:
  static constexpr std::size_t kCapacity = 2048;
  using Channel = sync::Broadcast<RemoteBusMessage>;

  RemoteEventBus() : channel_(kCapacity) {}

  [[nodiscard]] bool is_enabled() const { return enabled_.load(); }
  // Stores `enabled` and returns the value it replaced.
  bool swap_enabled(bool enabled) { return enabled_.exchange(enabled); }

  // One short lock: publishers check it before building a payload.
  [[nodiscard]] bool has_receivers() const { return channel_.receiver_count() > 0; }
  // Dropped silently when the last receiver went away meanwhile.
  void send(RemoteBusMessage message) { (void)channel_.send(std::move(message)); }
  [[nodiscard]] Channel::Receiver subscribe() { return channel_.subscribe(); }

 private:
  Channel channel_;
  std::atomic<bool> enabled_{false};
};

}  // namespace qz::agents
