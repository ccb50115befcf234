#pragma once
// Session event emission: every event an agent session tells the interface
// passes through emit_session_event. When a native consumer registered a
// channel for the event's session, the event is queued there instead of
// being emitted; a channel whose reader has gone is dropped from the table
// and the event is emitted to the interface, so nothing is swallowed.
//
// Managed orchestration turns are attested (turn_attestation.hpp) by the
// orchestration's session registry, which publishes nothing until
// orchestration exists; this step then only routes.
//
// Callable from any thread; the table's lock is held only for the lookup.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/value.hpp"
#include "core/sync/guarded.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {

// An unbounded queue of one session's events, read by one native consumer.
class SessionEventQueue {
 public:
  // False when the reader has gone (the event is not queued).
  bool push(json::Value event);
  [[nodiscard]] std::optional<json::Value> try_pop();
  // The reader says it reads no more.
  void close_reader();
  [[nodiscard]] bool reader_alive() const;

 private:
  mutable std::mutex mutex_;
  std::deque<json::Value> events_;
  bool reader_alive_ = true;
};

class SessionEventChannels {
 public:
  void register_channel(std::string session_id, std::shared_ptr<SessionEventQueue> queue);
  void remove_channel(std::string_view session_id);
  // Whether a channel is registered for the session (its reader may have gone).
  [[nodiscard]] bool has_channel(std::string_view session_id);
  // True when a live channel took the value; a channel whose reader has gone
  // is removed and false is returned.
  bool route_to_session_channel(std::string_view session_id, json::Value value);

 private:
  sync::Guarded<std::unordered_map<std::string, std::shared_ptr<SessionEventQueue>>> channels_;
};

// True when a session channel took the event, false when it was emitted to
// the interface under `event_name`.
bool emit_session_event(const shell::ApplicationHandle& app, SessionEventChannels& channels,
                        std::string_view event_name, const json::Value& payload);

}  // namespace qz::agents
