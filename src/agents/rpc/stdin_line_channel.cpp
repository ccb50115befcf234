#include "agents/rpc/stdin_line_channel.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/sync/notify.hpp"

namespace qz::agents {

namespace stdin_channel_detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> lines;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // Set while the receiver waits in receive() with nothing queued: the
  // writer holds no line, so a sender may write in its place.
  bool receiver_parked = false;
  DirectLineWrite direct_write;
  // Moved after every change a waiting receive_async() looks for.
  sync::EventCount changed;
};
}  // namespace stdin_channel_detail

using stdin_channel_detail::ChannelState;

StdinLineSender::StdinLineSender(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

StdinLineSender::StdinLineSender(const StdinLineSender& other) : state_(other.state_) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

StdinLineSender& StdinLineSender::operator=(const StdinLineSender& other) {
  if (this != &other) *this = StdinLineSender(other);
  return *this;
}

StdinLineSender& StdinLineSender::operator=(StdinLineSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

StdinLineSender::~StdinLineSender() { release(); }

void StdinLineSender::release() {
  if (!state_) return;
  bool last = false;
  {
    std::lock_guard lock(state_->mutex);
    last = --state_->senders == 0;
  }
  // Only the last sender's going changes what the receiver waits for: a
  // copy dropped after each prompt must not wake the writer for nothing.
  if (last) {
    state_->ready.notify_all();
    state_->changed.advance();
  }
  state_.reset();
}

bool StdinLineSender::send(std::string line) const {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    if (state_->receiver_parked && state_->lines.empty() && state_->direct_write && state_->direct_write(line)) {
      return true;
    }
    state_->lines.push_back(std::move(line));
  }
  state_->ready.notify_one();
  state_->changed.advance();
  return true;
}

StdinLineReceiver::StdinLineReceiver(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}

StdinLineReceiver& StdinLineReceiver::operator=(StdinLineReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

StdinLineReceiver::~StdinLineReceiver() { close(); }

void StdinLineReceiver::close() {
  if (!state_) return;
  // Declared before the lock, so the lock ends first: with every sender gone
  // this is the channel's last reference.
  const auto state = std::move(state_);
  std::lock_guard lock(state->mutex);
  state->receiver_alive = false;
  state->lines.clear();
  state->direct_write = nullptr;
}

std::optional<std::string> StdinLineReceiver::try_receive() {
  std::lock_guard lock(state_->mutex);
  if (state_->lines.empty()) return std::nullopt;
  std::string line = std::move(state_->lines.front());
  state_->lines.pop_front();
  return line;
}

std::optional<std::string> StdinLineReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->receiver_parked = true;
  state_->ready.wait(lock,
                     [&] { return !state_->lines.empty() || state_->senders == 0 || !state_->receiver_alive; });
  state_->receiver_parked = false;
  if (state_->lines.empty()) return std::nullopt;
  std::string line = std::move(state_->lines.front());
  state_->lines.pop_front();
  return line;
}

boost::asio::awaitable<std::optional<std::string>> StdinLineReceiver::receive_async() {
  const auto state = state_;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(state->mutex);
      if (!state->lines.empty()) {
        state->receiver_parked = false;
        std::string line = std::move(state->lines.front());
        state->lines.pop_front();
        co_return line;
      }
      if (state->senders == 0 || !state->receiver_alive) {
        state->receiver_parked = false;
        co_return std::nullopt;
      }
      state->receiver_parked = true;
      // Read under the lock the changes are made under: any change after
      // this look moves the count past it.
      seen = state->changed.epoch();
    }
    co_await state->changed.wait_past(seen);
  }
}

void StdinLineReceiver::allow_direct_writes(DirectLineWrite write) {
  std::lock_guard lock(state_->mutex);
  state_->direct_write = std::move(write);
}

void StdinLineCloser::close() const {
  auto state = state_.lock();
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    state->receiver_alive = false;
    state->lines.clear();
  }
  state->ready.notify_all();
  state->changed.advance();
}

std::pair<StdinLineSender, StdinLineReceiver> make_stdin_line_channel() {
  auto state = std::make_shared<ChannelState>();
  return {StdinLineSender(state), StdinLineReceiver(state)};
}

}  // namespace qz::agents
