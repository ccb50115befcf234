#include "orchestration/gates/review_event_collection.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <random>

namespace qz::orchestration {
namespace {

// Never inlined: its caller is a coroutine that flips on every turn of a loop
// around a co_await, and a thread_local's address (or its first-use guard)
// taken inside a coroutine body may be kept across the suspension and used
// on the thread that resumes it, racing that thread's own flips.
[[gnu::noinline]] bool coin_flip() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return (engine() & 1U) != 0;
}

std::optional<std::chrono::steady_clock::time_point> deadline_after(std::uint64_t timeout_ms) {
  const auto now = std::chrono::steady_clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
  if (timeout_ms > static_cast<std::uint64_t>(room.count())) return std::nullopt;
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms));
}

// One event applied to the capture: the collection's end when the event
// ended it (or failed), nothing while the turn goes on.
std::optional<Result<ReviewCollection, std::string>> apply_event(ReviewOutputCapture& capture,
                                                                 const json::Value& event) {
  using Collected = Result<ReviewCollection, std::string>;
  auto outcome = apply_review_agent_event(capture, event);
  if (!outcome.has_value()) return Collected(fail(std::move(outcome).error()));
  if (auto* terminal = std::get_if<ReviewTerminal>(&*outcome)) return Collected(ReviewCollection(std::move(*terminal)));
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<Result<ReviewCollection, std::string>> collect_private_review_events(
    const ReviewEventSource& source, ReviewOutputCapture& capture, std::uint64_t timeout_ms) {
  const auto deadline = deadline_after(timeout_ms);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (true) {
    const bool cancelled = source.cancelled && source.cancelled();
    std::optional<json::Value> event;
    // When both are ready the branch tried first is chosen at random.
    if (!cancelled || coin_flip()) event = source.events->try_pop();
    if (event) {
      if (auto end = apply_event(capture, *event)) co_return std::move(*end);
      continue;
    }
    if (cancelled) co_return fail(std::string(kReviewCancelledDuringCollection));
    if (source.closed && source.closed()) {
      // A sender that pushed just before it went is still read.
      if (auto last = source.events->try_pop()) {
        if (auto end = apply_event(capture, *last)) co_return std::move(*end);
        continue;
      }
      co_return fail(std::string(kReviewChannelClosed));
    }
    const auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) co_return ReviewCollection(ReviewTimedOut{});
    auto pause = source.idle_poll;
    if (deadline) pause = std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    timer.expires_after(pause);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace qz::orchestration
