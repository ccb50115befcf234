#include "agents/approval/approval_answer_channel.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

namespace qz::agents {

class AnswerChannelState {
 public:
  explicit AnswerChannelState(const boost::asio::any_io_executor& executor) : timer(executor) {}

  std::mutex mutex;
  std::optional<ApprovalAnswer> answer;
  bool closed = false;  // sender gone, or the waiter finished
  boost::asio::steady_timer timer;

  // The timer belongs to the waiter's executor: the cancel is posted there,
  // so it cannot fall between the waiter's check and the start of its wait.
  void wake(std::shared_ptr<AnswerChannelState> self) {
    boost::asio::post(timer.get_executor(), [self = std::move(self)] { self->timer.cancel(); });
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
  {
    std::lock_guard lock(state->mutex);
    if (state->closed || state->answer) return;
    state->closed = true;
  }
  state->wake(state);
}

bool AnswerSender::send(ApprovalAnswer answer) {
  if (!state_) return false;
  auto state = std::move(state_);
  {
    std::lock_guard lock(state->mutex);
    if (state->closed || state->answer) return false;
    state->answer = std::move(answer);
  }
  state->wake(state);
  return true;
}

boost::asio::steady_timer& AnswerReceiver::timer() { return state_->timer; }

boost::asio::awaitable<AnswerOutcome> AnswerReceiver::receive(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->answer) {
        state_->closed = true;
        co_return AnswerOutcome{AnswerWait::kAnswered, std::move(*state_->answer)};
      }
      if (state_->closed) co_return AnswerOutcome{AnswerWait::kDropped, {}};
      if (std::chrono::steady_clock::now() >= deadline) {
        state_->closed = true;
        co_return AnswerOutcome{AnswerWait::kTimedOut, {}};
      }
    }
    state_->timer.expires_at(deadline);
    auto [ignored] = co_await state_->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ignored;
  }
}

std::pair<AnswerSender, AnswerReceiver> make_answer_channel(const boost::asio::any_io_executor& executor) {
  auto state = std::make_shared<AnswerChannelState>(executor);
  return {AnswerSender(state), AnswerReceiver(state)};
}

}  // namespace qz::agents
