#pragma once
// The stdin line channel of one Claude Code process: an unbounded
// first-in-first-out queue of whole lines with many senders and one receiver,
// the process's stdin writer.
//
// Sending never waits. Once the receiver is gone (the writer ended because
// the process exited or a write failed) every send fails and the line is
// dropped. Senders are cheap to copy; the channel stays open while any exists.
//
// A writer may let senders write a line themselves (allow_direct_writes):
// while nothing is queued and the writer is parked in receive(), a send
// writes through the writer's function on the sender's thread, which saves
// waking the writer for each line. The writer is a blocking loop (receive())
// or a task of the runtime (receive_async()).

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qz::agents {

namespace stdin_channel_detail {
struct ChannelState;
}

// Writes a whole line at once on the sender's thread, or nothing: true when
// every byte went out, false when none did (the line is then queued for the
// writer, which deals with a full stream or a failed write as usual). Called
// under the channel's lock; it must never wait.
using DirectLineWrite = std::function<bool(std::string_view line)>;

// Closes the channel from outside (the process is gone): every later send
// fails and the receiver sees the end at once. Does not keep the channel open.
class StdinLineCloser {
 public:
  StdinLineCloser() = default;
  void close() const;

 private:
  friend class StdinLineSender;
  explicit StdinLineCloser(std::weak_ptr<stdin_channel_detail::ChannelState> state) : state_(std::move(state)) {}
  std::weak_ptr<stdin_channel_detail::ChannelState> state_;
};

class StdinLineSender {
 public:
  StdinLineSender(const StdinLineSender& other);
  StdinLineSender& operator=(const StdinLineSender& other);
  StdinLineSender(StdinLineSender&& other) noexcept = default;
  StdinLineSender& operator=(StdinLineSender&& other) noexcept;
  ~StdinLineSender();

  // Queues the line; false (and the line dropped) when the receiver is gone.
  bool send(std::string line) const;
  [[nodiscard]] StdinLineCloser closer() const { return StdinLineCloser(state_); }

 private:
  friend std::pair<StdinLineSender, class StdinLineReceiver> make_stdin_line_channel();
  explicit StdinLineSender(std::shared_ptr<stdin_channel_detail::ChannelState> state);
  void release();
  std::shared_ptr<stdin_channel_detail::ChannelState> state_;
};

// Move-only; dropping it closes the channel for every sender.
class StdinLineReceiver {
 public:
  StdinLineReceiver(StdinLineReceiver&&) noexcept = default;
  StdinLineReceiver& operator=(StdinLineReceiver&& other) noexcept;
  StdinLineReceiver(const StdinLineReceiver&) = delete;
  StdinLineReceiver& operator=(const StdinLineReceiver&) = delete;
  ~StdinLineReceiver();

  // The next queued line without waiting, or nothing.
  std::optional<std::string> try_receive();
  // Waits for the next line; nothing once the queue is empty and every sender is gone.
  std::optional<std::string> receive();
  // receive() for a writer that is a task of the runtime: it waits without
  // holding a thread, and counts as waiting in receive() for direct writes.
  boost::asio::awaitable<std::optional<std::string>> receive_async();
  // From now on a send made while the queue is empty and this receiver waits
  // in receive() goes through `write` instead of the queue. Lines keep their
  // order: such a send only happens when no earlier line is still unwritten.
  // Whatever `write` uses must stay valid until receive() has returned
  // nothing or the receiver is gone.
  void allow_direct_writes(DirectLineWrite write);

 private:
  friend std::pair<StdinLineSender, StdinLineReceiver> make_stdin_line_channel();
  explicit StdinLineReceiver(std::shared_ptr<stdin_channel_detail::ChannelState> state);
  void close();
  std::shared_ptr<stdin_channel_detail::ChannelState> state_;
};

std::pair<StdinLineSender, StdinLineReceiver> make_stdin_line_channel();

}  // namespace qz::agents
