/*
 * Checks that settling a run cancels the gates registered for that run, waits until each has
 * retired or failed to stop, and returns either their count or one message joining the failures.
 * Gates are registered in a shared registry, and a gate's published stop decides how it answers
 * the cancellation. Settlement runs as a coroutine on the fixture's runtime while the test thread
 * blocks for its result.
 */
#include "orchestration/gates/run_gate_settlement.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"

namespace qz::orchestration {
namespace {

class RunGateSettlementTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the runtime is shut down while the registry and the
  // registrations still exist.
  void TearDown() override { runtime_->shutdown(); }

  // A gate of `run` whose stop either retires it, as its own execution would
  // after the proof, or fails with `failure`.
  void add_gate(const std::string& id, const std::string& run, std::optional<std::string> failure = std::nullopt) {
    auto registered = register_command_gate(*registry_, id, CommandGateOwner{run, "s", 1});
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(registered.has_value()) << registered.error();
    auto registration = std::make_shared<CommandGateRegistration>(std::move(*registered));
    // Holds the strong reference that keeps the weak one below valid after this helper returns.
    // Tests index this list in the order of their add_gate calls.
    registrations_.push_back(registration);
    // Weak: the control keeps its stop, so a strong capture would never free the registration or the registry.
    const std::weak_ptr<CommandGateRegistration> weak = registration;
    ASSERT_TRUE(registration->control()
                    ->publish_shutdown([weak, failure]() -> Result<void, std::string> {
                      // Returns without retiring, so the gate stays unfinished and registered.
                      if (failure) return fail(*failure);
                      auto held = weak.lock();
                      return held ? held->retire() : Result<void, std::string>{};
                    })
                    .has_value());
  }

  Result<std::uint64_t, std::string> settle(std::string run) {
    return qz::testing::block_on(runtime_->executor(), settle_command_gates_for_run(*registry_, std::move(run)));
  }

  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  std::shared_ptr<CommandGateRegistry> registry_ = std::make_shared<CommandGateRegistry>();
  std::vector<std::shared_ptr<CommandGateRegistration>> registrations_;
};

// The failing gate sits between two good ones, which shows that a failure neither stops the gates
// after it nor undoes those before it.
TEST_F(RunGateSettlementTest, OnlyTheFailingGateIsNamedAndTheOthersSettle) {
  add_gate("g1", "r");
  add_gate("g2", "r", "tree still populated");
  add_gate("g3", "r");
  add_gate("other", "r2");
  // The message nests three layers: the summary for the run, the gate id with its own sentence,
  // and last the text returned by the stop.
  EXPECT_EQ(settle("r").error(),
            "One or more command gates failed to settle: g2: Command gate g2 requires recovery before cancellation "
            "can settle: tree still populated");
  EXPECT_TRUE(registrations_[0]->control()->finished());
  EXPECT_FALSE(registrations_[1]->control()->finished());
  EXPECT_TRUE(registrations_[2]->control()->finished());
  // This gate belongs to r2, so settling r must not even request its cancellation.
  EXPECT_FALSE(registrations_[3]->control()->cancel_requested());
  // A gate that could not stop remains findable under its id, with the same control, so that it
  // can still be recovered.
  EXPECT_EQ(registry_->find("g2").value(), registrations_[1]->control());
}

// The gates are added as b, then a, while the message lists a first: the order comes from sorting
// and not from registration.
TEST_F(RunGateSettlementTest, FailuresAreSortedAndEveryGateIsAwaited) {
  add_gate("b", "r", "second");
  add_gate("a", "r", "first");
  EXPECT_EQ(settle("r").error(),
            "One or more command gates failed to settle: a: Command gate a requires recovery before cancellation can "
            "settle: first; b: Command gate b requires recovery before cancellation can settle: second");
}

TEST_F(RunGateSettlementTest, WaitsForAGateThatRetiresAfterItsStop) {
  // The stop itself does not retire: the gate's execution does so on seeing
  // the cancellation, later, on another thread.
  auto registered = register_command_gate(*registry_, "slow", CommandGateOwner{"r", "s", 1});
  ASSERT_TRUE(registered.has_value());
  auto registration = std::make_shared<CommandGateRegistration>(std::move(*registered));
  // The thread owns a reference of its own, so the registration lives until retire has returned.
  // It spins until settle requests the cancellation, so settle must run before the join.
  std::thread execution([registration] {
    while (!registration->control()->cancel_requested()) std::this_thread::yield();
    // Leaves a gap between the request and the retirement, in which a settlement that did not wait
    // would return too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)registration->retire();
  });
  // The padded id finds the gate of run "r", so the run id is trimmed before the lookup.
  EXPECT_EQ(settle(" r ").value(), 1u);
  // A std::thread that is still joinable when destroyed ends the program, so the check above is an
  // EXPECT, which carries on to this line.
  execution.join();
  EXPECT_TRUE(registration->control()->finished());
}

TEST_F(RunGateSettlementTest, AGateRetiredAfterItsExecutionFailedIsNamed) {
  auto registered = register_command_gate(*registry_, "broke", CommandGateOwner{"r", "s", 1});
  ASSERT_TRUE(registered.has_value());
  auto registration = std::make_shared<CommandGateRegistration>(std::move(*registered));
  const std::weak_ptr<CommandGateRegistration> weak = registration;  // as in add_gate
  ASSERT_TRUE(registration->control()
                  ->publish_shutdown([weak]() -> Result<void, std::string> {
                    auto held = weak.lock();
                    if (!held) return {};
                    // Recorded before retiring, so the failure is already there when settlement
                    // sees the gate finish. The stop itself succeeds, hence the wording "failed
                    // while settling" where a failed stop gives "requires recovery".
                    held->control()->record_first_failure("Cannot wait for command gate PID 7: gone");
                    return held->retire();
                  })
                  .has_value());
  EXPECT_EQ(settle("r").error(),
            "One or more command gates failed to settle: broke: Command gate broke failed while settling "
            "cancellation: Cannot wait for command gate PID 7: gone");
  EXPECT_TRUE(registration->control()->finished());
}

// Blank input is an error, whereas a run without gates is an ordinary success with nothing to
// settle.
TEST_F(RunGateSettlementTest, ABlankRunIsRefusedAndAnEmptyRunCountsZero) {
  EXPECT_EQ(settle(" \t").error(), "Command gate runId cannot be empty");
  EXPECT_EQ(settle("r").value(), 0u);
}

}  // namespace
}  // namespace qz::orchestration
