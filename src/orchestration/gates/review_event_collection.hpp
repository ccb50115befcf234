#pragma once
// Waiting for the end of a reviewer's turn: its events are folded into the
// capture until the turn's terminal arrives, and the wait stops early when
// the run is cancelled, when the event channel closes, when the reviewer
// fails, or when the review's time limit passes. A ready event and a ready
// cancellation are chosen between at random, so neither starves the other;
// the time limit is looked at only when nothing is ready. The queue has no
// wake-up of its own, so an idle wait re-checks it every few milliseconds.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "agents/events/session_event_channels.hpp"
#include "core/result.hpp"
#include "orchestration/gates/review_answer.hpp"

namespace qz::orchestration {

struct ReviewTimedOut {};
using ReviewCollection = std::variant<ReviewTerminal, ReviewTimedOut>;

struct ReviewEventSource {
  std::shared_ptr<agents::SessionEventQueue> events;
  std::function<bool()> cancelled;
  // True once no sender is left to fill the queue.
  std::function<bool()> closed;
  std::chrono::milliseconds idle_poll{5};
};

inline constexpr std::string_view kReviewCancelledDuringCollection = "Orchestration run was cancelled during review";
inline constexpr std::string_view kReviewChannelClosed = "Private review event channel closed before completion";

// A limit the monotonic clock cannot add sets no deadline.
boost::asio::awaitable<Result<ReviewCollection, std::string>> collect_private_review_events(
    const ReviewEventSource& source, ReviewOutputCapture& capture, std::uint64_t timeout_ms);

}  // namespace qz::orchestration
