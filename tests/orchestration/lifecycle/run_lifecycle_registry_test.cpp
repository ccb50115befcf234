/*
 * Checks the two guards around a run: a fence that many holders can share or one can own, and a
 * registry that admits one lifecycle transition per run and hands out that run's fence. The fence
 * tests drive coroutines by hand on one thread, polling the loop after each step, so the order in
 * which holds are granted is deterministic. The registry tests need no loop and look at how ids
 * are trimmed and when entries are freed or replaced.
 */
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qz::orchestration {
namespace {

// One task on a single-threaded loop that takes the fence and keeps the hold
// until told to let go.
struct Holder {
  // Optional because the hold arrives only once the fence grants it, and because the test can then
  // give it up with reset() after the coroutine has ended.
  std::optional<EffectFence::Hold> hold;
  bool done = false;
};

// Runs what is ready; a loop that ran out of work must be restarted first.
void settle(boost::asio::io_context& loop) {
  loop.restart();
  // poll runs ready handlers without blocking, so a task still queued at the fence does not hang
  // the test.
  loop.poll();
}

// The references must outlive the coroutine, which may stay suspended across several settle calls.
// The name is taken by value because the caller's temporary is gone by then.
boost::asio::awaitable<void> take(EffectFence& fence, bool exclusive, Holder& holder, std::vector<std::string>& order,
                                  std::string name) {
  if (exclusive) {
    holder.hold.emplace(co_await fence.hold_exclusive());
  } else {
    holder.hold.emplace(co_await fence.hold_shared());
  }
  // Reached only after the hold is granted, so the list records grants and not requests.
  order.push_back(std::move(name));
  holder.done = true;
}

TEST(EffectFenceTest, AWaitingWriterIsServedBeforeReadersThatCameAfterIt) {
  boost::asio::io_context loop;
  EffectFence fence;
  std::vector<std::string> order;
  // Declared after the loop and the fence, so holds still kept at the end of the test are
  // destroyed before either.
  Holder gate, pause, later_gate;
  boost::asio::co_spawn(loop, take(fence, false, gate, order, "gate"), boost::asio::detached);
  settle(loop);
  boost::asio::co_spawn(loop, take(fence, true, pause, order, "pause"), boost::asio::detached);
  settle(loop);
  boost::asio::co_spawn(loop, take(fence, false, later_gate, order, "later gate"), boost::asio::detached);
  settle(loop);
  // The later reader could share with the current one, yet it queues behind the writer. Otherwise
  // a steady stream of readers could keep a writer out forever.
  EXPECT_EQ(order, std::vector<std::string>{"gate"});

  // Giving up the hold is not enough by itself: the waiter resumes only when settle runs the loop.
  gate.hold.reset();
  settle(loop);
  EXPECT_EQ(order, (std::vector<std::string>{"gate", "pause"}));
  pause.hold.reset();
  settle(loop);
  EXPECT_EQ(order, (std::vector<std::string>{"gate", "pause", "later gate"}));
}

TEST(EffectFenceTest, ACancelledWaiterLeavesTheQueueAndThoseBehindItGoOn) {
  boost::asio::io_context loop;
  EffectFence fence;
  std::vector<std::string> order;
  Holder gate, pause, later_gate;
  boost::asio::cancellation_signal stop_pause;
  boost::asio::co_spawn(loop, take(fence, false, gate, order, "gate"), boost::asio::detached);
  settle(loop);
  // Binding the slot to the completion token lets the signal reach this one coroutine while it
  // waits.
  boost::asio::co_spawn(loop, take(fence, true, pause, order, "pause"),
                        boost::asio::bind_cancellation_slot(stop_pause.slot(), boost::asio::detached));
  boost::asio::co_spawn(loop, take(fence, false, later_gate, order, "later gate"), boost::asio::detached);
  settle(loop);
  stop_pause.emit(boost::asio::cancellation_type::terminal);
  settle(loop);
  // The first reader never let go, so the later one got in by sharing with it once the writer
  // ahead had left.
  EXPECT_EQ(order, (std::vector<std::string>{"gate", "later gate"}));
  EXPECT_FALSE(pause.done);

  // Nothing of the cancelled writer is left: a new writer waits only for the
  // two readers.
  Holder writer;
  // A leftover entry of the cancelled writer would stand ahead of this one and keep it from
  // finishing.
  boost::asio::co_spawn(loop, take(fence, true, writer, order, "writer"), boost::asio::detached);
  gate.hold.reset();
  later_gate.hold.reset();
  settle(loop);
  EXPECT_TRUE(writer.done);
}

TEST(RunLifecycleRegistryTest, TransitionsAreKeyedByTheTrimmedIdAndRefusedWhileOneRuns) {
  RunLifecycleRegistry registry;
  EXPECT_EQ(registry.begin_transition(" \t").error(), "runId must not be empty");
  auto first = registry.begin_transition(" r1 ");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(registry.begin_transition("r1").error(),
            "An orchestration lifecycle transition is already in progress for "
            "run r1");
  // Another run is not blocked by the transition still open for r1.
  EXPECT_TRUE(registry.begin_transition("r2").has_value());
  // Frees the id although the variable stays in scope, so the next attempt on r1 succeeds.
  first->release();
  EXPECT_TRUE(registry.begin_transition("r1").has_value());
}

TEST(RunLifecycleRegistryTest, AFenceIsSharedWhileHeldAndReplacedOnceDropped) {
  RunLifecycleRegistry registry;
  EXPECT_EQ(registry.effect_fence(" ").error(), "Orchestration effect fence runId cannot be empty");
  auto fence = registry.effect_fence("r1").value();
  EXPECT_EQ(registry.effect_fence(" r1 ").value(), fence);
  // Drops the last reference the test holds. The registry does not keep the fence alive, and its
  // stale entry is swept by the next request, here the one for r2.
  fence.reset();
  auto other = registry.effect_fence("r2").value();
  EXPECT_EQ(registry.fence_entries(), 1u);  // the stale entry of r1 is gone
  auto fresh = registry.effect_fence("r1").value();
  EXPECT_EQ(registry.fence_entries(), 2u);
  EXPECT_NE(fresh, other);
}

}  // namespace
}  // namespace qz::orchestration
