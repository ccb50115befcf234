/*
 * Routes a session's events to a registered queue, or to the interface when no live queue takes
 * them. The table maps session ids to shared queues, and each queue has its own mutex, so a push
 * does not hold the table's lock. A closed queue refuses the push, which makes the router drop the
 * channel and the emitter fall back to the interface.
 */
#include "agents/events/session_event_channels.hpp"

#include "agents/events/turn_attestation.hpp"
#include "core/json/writer.hpp"

namespace qz::agents {

bool SessionEventQueue::push(json::Value event) {
  std::lock_guard lock(mutex_);
  if (!reader_alive_) return false;
  events_.push_back(std::move(event));
  return true;
}

std::optional<json::Value> SessionEventQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  json::Value event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void SessionEventQueue::close_reader() {
  std::lock_guard lock(mutex_);
  reader_alive_ = false;
  // Clearing under the lock that push takes leaves no leftovers: an event arrives before this and
  // is discarded, or arrives after and is refused.
  events_.clear();
}

bool SessionEventQueue::reader_alive() const {
  std::lock_guard lock(mutex_);
  return reader_alive_;
}

void SessionEventChannels::register_channel(std::string session_id, std::shared_ptr<SessionEventQueue> queue) {
  // Registering again replaces the queue without closing the old one, whose reader simply gets no
  // further events from here.
  channels_.lock()->insert_or_assign(std::move(session_id), std::move(queue));
}

void SessionEventChannels::remove_channel(std::string_view session_id) {
  auto table = channels_.lock();
  if (auto it = table->find(std::string(session_id)); it != table->end()) table->erase(it);
}

bool SessionEventChannels::has_channel(std::string_view session_id) {
  auto table = channels_.lock();
  return !table->empty() && table->contains(std::string(session_id));
}

bool SessionEventChannels::route_to_session_channel(std::string_view session_id, json::Value value) {
  std::shared_ptr<SessionEventQueue> queue;
  {
    auto table = channels_.lock();
    auto it = table->find(std::string(session_id));
    if (it == table->end()) return false;
    queue = it->second;
  }
  if (queue->push(std::move(value))) return true;
  // The reader has gone: forget the channel (unless it was replaced meanwhile)
  // and let the event reach the interface instead of vanishing.
  auto table = channels_.lock();
  if (auto it = table->find(std::string(session_id)); it != table->end() && it->second == queue) table->erase(it);
  return false;
}

bool emit_session_event(const shell::ApplicationHandle& app, SessionEventChannels& channels,
                        std::string_view event_name, const json::Value& payload) {
  if (auto session_id = find_event_session_id(payload)) {
    // The payload is copied into the call, so the original is still whole for emit_json when
    // routing returns false.
    if (channels.route_to_session_channel(*session_id, payload)) return true;
  }
  app.emit_json(event_name, json::to_string(payload));
  return false;
}

}  // namespace qz::agents
