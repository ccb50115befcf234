/*
 * Checks the loop that waits for a reviewer's events until a terminal event, a failure,
 * cancellation, a closed channel or the time limit ends it. Each test sets the flags and fills the
 * queue first, then runs one collection to its end on a one-thread runtime. Queue, capture and
 * flags belong to the fixture, so they carry over from one collection to the next within a test.
 */
#include "orchestration/gates/review_event_collection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kTerminal =
    R"({"type":"turn_complete","stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":4},"cost_usd":0.5})";

class ReviewEventCollection : public ::testing::Test {
 protected:
  // `runtime_` is declared first and so destroyed last; shutting it down here stops it while the
  // queue, capture and flags still exist.
  ~ReviewEventCollection() override { runtime_->shutdown(); }

  void push(std::string_view text) { ASSERT_TRUE(queue_->push(*json::parse(text))); }
  // The outcome as "terminal", "timed out" or the failure text.
  std::string collect(std::uint64_t timeout_ms) {
    ReviewEventSource source{.events = queue_,
                             .cancelled = [this] { return cancelled_.load(); },
                             .closed = [this] { return closed_.load(); }};
    auto outcome =
        qz::testing::block_on(runtime_->executor(), collect_private_review_events(source, capture_, timeout_ms));
    if (!outcome.has_value()) return outcome.error();
    return std::holds_alternative<ReviewTerminal>(*outcome) ? "terminal" : "timed out";
  }

  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(1);
  std::shared_ptr<agents::SessionEventQueue> queue_ = std::make_shared<agents::SessionEventQueue>();
  ReviewOutputCapture capture_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> closed_{false};
};

TEST_F(ReviewEventCollection, EventsAlreadyWaitingAreHandledBeforeTheTimeLimit) {
  push(R"({"type":"tool_use","name":"Read"})");
  push(R"({"type":"text_complete","full_text":"fine"})");
  push(kTerminal);
  EXPECT_EQ(collect(1), "terminal");
  EXPECT_EQ(finish_review_output(capture_), "fine");
  // The first collection took all three events, so this one finds an empty queue and runs into its
  // 1 ms limit.
  EXPECT_EQ(collect(1), "timed out");
}

TEST_F(ReviewEventCollection, CancellationClosingAndFailuresEndTheWait) {
  cancelled_ = true;
  EXPECT_EQ(collect(60'000), "Orchestration run was cancelled during review");
  cancelled_ = false;
  push(R"({"type":"process_exited","exit_code":3})");
  EXPECT_EQ(collect(60'000), "Review agent process exited (3)");
  closed_ = true;
  // What the last sender left is still read before the channel counts as
  // closed.
  push(kTerminal);
  EXPECT_EQ(collect(60'000), "terminal");
  EXPECT_EQ(collect(60'000), "Private review event channel closed before completion");
  // A limit the clock cannot add is no limit.
  closed_ = false;
  // With the channel open and the queue empty, cancellation is the only thing left to end this
  // wait; a limit that wrapped around would show as "timed out".
  cancelled_ = true;
  EXPECT_EQ(collect(UINT64_MAX), "Orchestration run was cancelled during review");
}

// Both ready at once: over many waits each side is chosen.
TEST_F(ReviewEventCollection, ReadyEventAndCancellationAreChosenBetweenFairly) {
  cancelled_ = true;
  int cancelled = 0;
  int terminal = 0;
  for (int i = 0; i < 64; ++i) {
    // When cancellation wins, the terminal event stays queued, so it is removed here to start each
    // round with exactly one event.
    while (queue_->try_pop()) {
    }
    push(kTerminal);
    const std::string outcome = collect(60'000);
    if (outcome == "terminal") ++terminal;
    if (outcome == "Orchestration run was cancelled during review") ++cancelled;
  }
  EXPECT_EQ(cancelled + terminal, 64);
  // With an even choice, the chance that one side never wins in 64 rounds is 2 in 2^64, so these
  // checks do not fail by bad luck in practice.
  EXPECT_GT(cancelled, 0);
  EXPECT_GT(terminal, 0);
}

}  // namespace
}  // namespace qz::orchestration
