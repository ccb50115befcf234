/*
 * Passes events from one or more senders to a single receiver through a deque guarded by one
 * mutex, blocking senders while it is full and the receiver while it is empty. Both ends share one
 * state object: senders wait on `room`, the receiver on `ready`. Shutdown uses the same two
 * conditions, since the last sender to go wakes the receiver and a departing receiver wakes the
 * waiting senders.
 */
#include "agents/claude_code/stream/stream_event_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace qz::agents::claude_code {
namespace stream_channel_detail {

struct StreamChannelState {
  explicit StreamChannelState(std::size_t capacity) : capacity(capacity) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable room;
  std::condition_variable ready;
  std::deque<RawStreamEvent> events;
  // Handles that hold this state: a copy adds one, a move leaves the count alone, and zero with an
  // empty queue ends the stream.
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace stream_channel_detail

using stream_channel_detail::StreamChannelState;

StreamEventSender::StreamEventSender(std::shared_ptr<StreamChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

// Delegates so that the copy is counted; sharing the pointer alone would let its destructor take
// away a count it never added. `other` must not be moved from, because the delegated constructor
// locks its state.
StreamEventSender::StreamEventSender(const StreamEventSender& other) : StreamEventSender(other.state_) {}

StreamEventSender::~StreamEventSender() {
  if (!state_) return;  // moved from
  std::lock_guard lock(state_->mutex);
  if (--state_->senders == 0) state_->ready.notify_all();
}

bool StreamEventSender::send(RawStreamEvent event) const {
  std::unique_lock lock(state_->mutex);
  // Tests the receiver as well as the room, or a sender waiting on a full queue would sleep on
  // after the receiver has gone.
  state_->room.wait(lock, [&] { return !state_->receiver_alive || state_->events.size() < state_->capacity; });
  if (!state_->receiver_alive) return false;
  state_->events.push_back(std::move(event));
  state_->ready.notify_one();
  return true;
}

bool StreamEventSender::send_batch(std::vector<RawStreamEvent>& events) const {
  std::unique_lock lock(state_->mutex);
  bool sent = true;
  for (auto& event : events) {
    // With capacity 2 and five events, a receiver that takes all it finds gets them as 2, 2 and 1:
    // the third and fifth events find the queue full, wake it and wait. The wait releases the
    // mutex, which is what lets the receiver in.
    if (state_->receiver_alive && state_->events.size() >= state_->capacity) {
      // Full: the receiver takes what is queued before the rest goes in.
      state_->ready.notify_one();
      state_->room.wait(lock, [&] { return !state_->receiver_alive || state_->events.size() < state_->capacity; });
    }
    if (!state_->receiver_alive) {
      sent = false;
      break;
    }
    state_->events.push_back(std::move(event));
  }
  if (sent) state_->ready.notify_one();
  lock.unlock();
  events.clear();
  return sent;
}

StreamEventReceiver::StreamEventReceiver(std::shared_ptr<StreamChannelState> state) : state_(std::move(state)) {}

StreamEventReceiver::~StreamEventReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  // Frees the queued events now, as senders may keep the shared state alive much longer.
  state_->events.clear();
  state_->room.notify_all();
}

std::optional<RawStreamEvent> StreamEventReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->events.empty() || state_->senders == 0; });
  if (state_->events.empty()) return std::nullopt;
  RawStreamEvent event = std::move(state_->events.front());
  state_->events.pop_front();
  state_->room.notify_one();
  return event;
}

bool StreamEventReceiver::receive_batch(std::vector<RawStreamEvent>& events) {
  events.clear();
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->events.empty() || state_->senders == 0; });
  if (state_->events.empty()) return false;
  events.reserve(state_->events.size());
  for (auto& event : state_->events) events.push_back(std::move(event));
  state_->events.clear();
  // Many places open at once, so every waiting sender is woken; receive() frees one place and
  // wakes one.
  state_->room.notify_all();
  return true;
}

std::size_t StreamEventReceiver::queued() const {
  std::lock_guard lock(state_->mutex);
  return state_->events.size();
}

std::pair<StreamEventSender, StreamEventReceiver> make_stream_event_channel(std::size_t capacity) {
  auto state = std::make_shared<StreamChannelState>(capacity);
  return {StreamEventSender(state), StreamEventReceiver(state)};
}

}  // namespace qz::agents::claude_code
