#pragma once
// The stdin line channel of one Claude Code process: an unbounded
// first-in-first-out queue of whole lines with many senders and one receiver,
// the process's stdin writer.
//
// Sending never waits. Once the receiver is gone (the writer ended because
// the process exited or a write failed) every send fails and the line is
// dropped. Senders are cheap to copy; the channel stays open while any exists.

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qz::agents::claude_code {

namespace stdin_channel_detail {
struct ChannelState;
}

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

 private:
  friend std::pair<StdinLineSender, StdinLineReceiver> make_stdin_line_channel();
  explicit StdinLineReceiver(std::shared_ptr<stdin_channel_detail::ChannelState> state);
  void close();
  std::shared_ptr<stdin_channel_detail::ChannelState> state_;
};

std::pair<StdinLineSender, StdinLineReceiver> make_stdin_line_channel();

}  // namespace qz::agents::claude_code
