/*
 * Hands one answer from a sender on any thread to a coroutine waiting on its own executor, through
 * a shared state guarded by a mutex. The sender stores the answer, or marks the channel closed,
 * and posts a cancel of the waiter's timer; the ended wait makes receive() loop and read the state
 * again. Once one side has finished, a later send fails.
 */
#include "agents/approval/approval_answer_channel.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

namespace qz::agents {

class AnswerChannelState {
 public:
  explicit AnswerChannelState(boost::asio::any_io_executor waiter_executor) : executor(std::move(waiter_executor)) {}

  std::mutex mutex;
  std::optional<ApprovalAnswer> answer;
  bool closed = false;                          // sender gone, or the waiter finished or went away
  boost::asio::steady_timer* waiting = nullptr;  // the waiter's timer while it waits
  boost::asio::any_io_executor executor;

  // The cancel runs on the waiter's executor, so it cannot fall between the
  // waiter's check and the start of its wait. Called with `mutex` held and
  // only while the waiter exists (not closed).
  void wake(std::shared_ptr<AnswerChannelState> self) {
    // Posted, not run in place: the handler takes the mutex that the caller of wake() still holds.
    boost::asio::post(executor, [self = std::move(self)] {
      std::lock_guard lock(self->mutex);
      if (self->waiting != nullptr) self->waiting->cancel();
    });
  }
};

AnswerSender& AnswerSender::operator=(AnswerSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

AnswerSender::~AnswerSender() { close(); }

void AnswerSender::close() {
  if (!state_) return;
  auto state = std::move(state_);
  std::lock_guard lock(state->mutex);
  if (state->closed || state->answer) return;
  state->closed = true;
  state->wake(state);
}

bool AnswerSender::send(ApprovalAnswer answer) {
  if (!state_) return false;
  // Emptied even when the send fails, so a sender makes a single attempt and its destructor then
  // has nothing to close.
  auto state = std::move(state_);
  std::lock_guard lock(state->mutex);
  if (state->closed || state->answer) return false;
  state->answer = std::move(answer);
  state->wake(state);
  return true;
}

AnswerReceiver::AnswerReceiver(std::shared_ptr<AnswerChannelState> state, const boost::asio::any_io_executor& executor)
    : state_(std::move(state)), timer_(std::make_unique<boost::asio::steady_timer>(executor)) {}

AnswerReceiver::~AnswerReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  // A cancel already posted may still run later; it must not find the timer that is destroyed
  // next.
  state_->waiting = nullptr;
}

boost::asio::awaitable<AnswerOutcome> AnswerReceiver::receive(std::chrono::steady_clock::duration limit) {
  // Fixed once, so that a wake-up and another turn of the loop do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      state_->waiting = nullptr;
      // Looked at before the deadline, so an answer that arrived just as the time ran out still
      // counts.
      if (state_->answer) {
        state_->closed = true;
        co_return AnswerOutcome{AnswerWait::kAnswered, std::move(*state_->answer)};
      }
      if (state_->closed) co_return AnswerOutcome{AnswerWait::kDropped, {}};
      if (std::chrono::steady_clock::now() >= deadline) {
        state_->closed = true;
        co_return AnswerOutcome{AnswerWait::kTimedOut, {}};
      }
      state_->waiting = timer_.get();
    }
    timer_->expires_at(deadline);
    // Expiry and cancel both end here; the tuple form keeps a cancel from throwing, and the next
    // turn reads the state to tell them apart.
    auto [ignored] = co_await timer_->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ignored;
  }
}

std::pair<AnswerSender, AnswerReceiver> make_answer_channel(const boost::asio::any_io_executor& executor) {
  auto state = std::make_shared<AnswerChannelState>(executor);
  return {AnswerSender(state), AnswerReceiver(state, executor)};
}

}  // namespace qz::agents
