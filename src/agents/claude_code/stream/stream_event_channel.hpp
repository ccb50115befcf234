#pragma once
// The bounded channel of RawStreamEvents between the stages of a CLI
// process's output where they run on threads of their own (run_stream_parser,
// run_policy_attestation, run_message_router; capacity 256 by default; a live
// session runs them as one task instead, stream_routing_task.hpp): one receiver,
// senders that can be copied. send() waits while the channel is full, which
// is how a slow router holds the parser (and the CLI's pipe) back.
//
// Events also cross in batches (everything one read of the CLI's output
// gave): a batch still takes room one event at a time, so the bound holds,
// but the receiver is woken once for it and takes all that waits at once.
//
// Callable from any thread; both ends block their caller. Dropping the
// receiver fails every send; once every sender is gone, receive() drains what
// is left and then answers nothing.

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "agents/claude_code/stream/stream_records.hpp"

namespace qz::agents::claude_code {

inline constexpr std::size_t kStreamEventChannelCapacity = 256;

namespace stream_channel_detail {
struct StreamChannelState;
}

class StreamEventSender {
 public:
  StreamEventSender(const StreamEventSender& other);
  StreamEventSender& operator=(const StreamEventSender& other) = delete;
  StreamEventSender(StreamEventSender&& other) noexcept = default;
  StreamEventSender& operator=(StreamEventSender&& other) = delete;
  ~StreamEventSender();

  // Waits for room; false (the event dropped) once the receiver is gone.
  bool send(RawStreamEvent event) const;
  // Sends every event of `events` in order, each as room comes, and empties
  // it; false once the receiver is gone (the rest dropped).
  bool send_batch(std::vector<RawStreamEvent>& events) const;

 private:
  friend std::pair<StreamEventSender, class StreamEventReceiver> make_stream_event_channel(std::size_t);
  explicit StreamEventSender(std::shared_ptr<stream_channel_detail::StreamChannelState> state);
  std::shared_ptr<stream_channel_detail::StreamChannelState> state_;
};

class StreamEventReceiver {
 public:
  StreamEventReceiver(StreamEventReceiver&&) noexcept = default;
  StreamEventReceiver& operator=(StreamEventReceiver&&) = delete;
  StreamEventReceiver(const StreamEventReceiver&) = delete;
  StreamEventReceiver& operator=(const StreamEventReceiver&) = delete;
  ~StreamEventReceiver();

  // Waits for the next event; nothing once it is empty and every sender is gone.
  std::optional<RawStreamEvent> receive();
  // Waits for events and moves every one waiting into `events` (cleared
  // first); false, with it empty, once it is empty and every sender is gone.
  bool receive_batch(std::vector<RawStreamEvent>& events);
  // How many events wait in the channel now.
  [[nodiscard]] std::size_t queued() const;

 private:
  friend std::pair<StreamEventSender, StreamEventReceiver> make_stream_event_channel(std::size_t);
  explicit StreamEventReceiver(std::shared_ptr<stream_channel_detail::StreamChannelState> state);
  std::shared_ptr<stream_channel_detail::StreamChannelState> state_;
};

std::pair<StreamEventSender, StreamEventReceiver> make_stream_event_channel(
    std::size_t capacity = kStreamEventChannelCapacity);

}  // namespace qz::agents::claude_code
