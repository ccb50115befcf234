#pragma once
// A one-shot channel carrying the user's answer to one pending tool approval
// from whoever answers (an IPC command, any thread) to the decision that
// waits for it (a coroutine on the approval server's loop). The wait holds no
// thread: it is a timer on the waiter's executor that the sender cancels.
//
// The sending end is move-only; dropping it without sending closes the
// channel, which the waiter sees as "dropped".

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qz::agents {

struct ApprovalAnswer {
  bool approved = false;
  std::optional<std::string> reason;
};

class AnswerChannelState;

class AnswerSender {
 public:
  AnswerSender() = default;
  explicit AnswerSender(std::shared_ptr<AnswerChannelState> state) : state_(std::move(state)) {}
  AnswerSender(AnswerSender&& other) noexcept = default;
  AnswerSender& operator=(AnswerSender&& other) noexcept;
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;
  ~AnswerSender();

  // Delivers the answer; false when the channel already ended (sent, or the
  // waiter gave up).
  bool send(ApprovalAnswer answer);

 private:
  void close();
  std::shared_ptr<AnswerChannelState> state_;
};

enum class AnswerWait { kAnswered, kTimedOut, kDropped };

struct AnswerOutcome {
  AnswerWait kind = AnswerWait::kTimedOut;
  ApprovalAnswer answer;
};

// The waiting end. Its timer is its own, so nothing of the waiter's loop
// outlives the waiter; once it is gone a sender finds the channel ended.
class AnswerReceiver {
 public:
  AnswerReceiver(std::shared_ptr<AnswerChannelState> state, const boost::asio::any_io_executor& executor);
  AnswerReceiver(AnswerReceiver&&) noexcept = default;
  AnswerReceiver& operator=(AnswerReceiver&&) = delete;
  AnswerReceiver(const AnswerReceiver&) = delete;
  AnswerReceiver& operator=(const AnswerReceiver&) = delete;
  ~AnswerReceiver();
  // Waits for the answer at most `limit`. Call on the executor the channel
  // was made for.
  boost::asio::awaitable<AnswerOutcome> receive(std::chrono::steady_clock::duration limit);

 private:
  std::shared_ptr<AnswerChannelState> state_;
  std::unique_ptr<boost::asio::steady_timer> timer_;
};

// A channel whose waiter runs on `executor`.
std::pair<AnswerSender, AnswerReceiver> make_answer_channel(const boost::asio::any_io_executor& executor);

}  // namespace qz::agents
