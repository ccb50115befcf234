#pragma once
// A one-shot channel carrying the answer to one control request (success or
// an error text) from the message router's thread to the coroutine that
// waits for it, with a time limit on the wait. The sending end is a
// PermissionModeReply: copies share one end, and when the last copy is
// dropped unanswered the waiter sees the channel closed.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "agents/session_tables/pending_control_requests.hpp"
#include "core/result.hpp"

namespace qz::commands {

class ModeAckState;

enum class ModeAckWait { kAnswered, kClosed, kTimedOut };

struct ModeAckOutcome {
  ModeAckWait kind = ModeAckWait::kTimedOut;
  Result<void, std::string> answer = {};
};

class ModeAckReceiver {
 public:
  explicit ModeAckReceiver(std::shared_ptr<ModeAckState> state) : state_(std::move(state)) {}
  // Waits at most `limit`; on any executor. Once only.
  boost::asio::awaitable<ModeAckOutcome> receive(std::chrono::steady_clock::duration limit);

 private:
  std::shared_ptr<ModeAckState> state_;
};

std::pair<agents::PermissionModeReply, ModeAckReceiver> make_mode_ack_channel();

}  // namespace qz::commands
