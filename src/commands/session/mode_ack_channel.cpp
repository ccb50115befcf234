/*
 * Builds a one-shot channel around a ModeAckState that the reply and the receiver share. The
 * sending side settles the state under its mutex and then advances an event count; the receiver
 * loops over checking the state, checking the deadline and sleeping until either moves. The first
 * settlement wins, whether it is an answer, the loss of the last sender or a timeout.
 */
#include "commands/session/mode_ack_channel.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <optional>

#include "core/sync/notify.hpp"

namespace qz::commands {

class ModeAckState {
 public:
  std::mutex mutex;
  std::optional<Result<void, std::string>> answer;
  bool sender_gone = false;
  sync::EventCount changed;

  // A value stores an answer and nullopt closes the channel. Once either has happened, later calls
  // change nothing and wake nobody.
  void settle(std::optional<Result<void, std::string>> value) {
    {
      std::lock_guard lock(mutex);
      if (answer || sender_gone) return;
      if (value) {
        answer = std::move(value);
      } else {
        sender_gone = true;
      }
    }
    changed.advance();
  }
};

namespace mode_ack_channel_detail {

// The sending end shared by every copy of the reply; closes the channel
// when the last copy goes.
class AckSender {
 public:
  explicit AckSender(std::shared_ptr<ModeAckState> state) : state_(std::move(state)) {}
  AckSender(const AckSender&) = delete;
  AckSender& operator=(const AckSender&) = delete;
  // After an answer was sent this has no effect, because the state is already settled.
  ~AckSender() { state_->settle(std::nullopt); }
  void send(Result<void, std::string> answer) { state_->settle(std::move(answer)); }

 private:
  std::shared_ptr<ModeAckState> state_;
};

}  // namespace mode_ack_channel_detail

std::pair<agents::PermissionModeReply, ModeAckReceiver> make_mode_ack_channel() {
  auto state = std::make_shared<ModeAckState>();
  auto sender = std::make_shared<mode_ack_channel_detail::AckSender>(state);
  agents::PermissionModeReply reply = [sender](Result<void, std::string> answer) { sender->send(std::move(answer)); };
  // The local sender goes away on return, leaving the reply and its copies as the sender's only
  // owners.
  return {std::move(reply), ModeAckReceiver(std::move(state))};
}

boost::asio::awaitable<ModeAckOutcome> ModeAckReceiver::receive(std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto executor = co_await boost::asio::this_coro::executor;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->answer) co_return ModeAckOutcome{ModeAckWait::kAnswered, std::move(*state_->answer)};
      if (state_->sender_gone) co_return ModeAckOutcome{ModeAckWait::kClosed};
      // Read under the same lock as the checks above, so a settlement that comes after the unlock
      // moves the count past this value and is not slept through.
      seen = state_->changed.epoch();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // A late answer finds the channel closed.
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
      co_return ModeAckOutcome{ModeAckWait::kTimedOut};
    }
    // The timer uses the fixed deadline, so a wake-up that settles nothing doesn't lengthen the
    // total wait.
    boost::asio::steady_timer timer(executor, deadline);
    // Each operand a named local: g++ 12 mishandles temporaries in a co_await expression.
    auto changed = state_->changed.wait_past(seen);
    auto expired = timer.async_wait(boost::asio::use_awaitable);
    auto first_of = std::move(changed) || std::move(expired);
    co_await std::move(first_of);
  }
}

}  // namespace qz::commands
