// The managed-session commands' own steps on a real store: a hand-off that
// fails after the turn was armed becomes the turn's terminal; a close and a
// send of one session never overlap through the lifecycle claim; and a
// cancelled spawn reads settled only from its own durable marker.

#include <boost/asio/thread_pool.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/app_state.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/managed/managed_session_close.hpp"
#include "orchestration/managed/managed_session_messages.hpp"
#include "orchestration/managed/session_lifecycle_claim.hpp"
#include "sessions/session_core.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "../store/store_fixture.hpp"

namespace qz::orchestration::managed {
namespace managed_session_commands_test {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// Both the durable attempt and the registry entry use this id, so the guards and the registry
// agree on who owns the session.
constexpr const char* kWriter = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Run r's step "write" runs its first attempt, bound to kWriter, whose
// registry entry is published with its writer policy; no agent is live.
class ManagedSessionCommands : public testing::StoreDatabase {
 protected:
  // Builds the state that a finished spawn would leave, in two halves: the rows in the store and
  // the entry in the registry. The commands consult both, so a test that changes only one of them
  // sees how they react.
  ManagedSessionCommands() {
    seed_run("r", "running",
             R"({"edges":[],"nodes":[{"id":"write","kind":"agent_task","acceptanceCriteria":[],)"
             R"("workspace":{"access":"read_only","isolation":"shared"},)"
             R"("executor":{"agentId":"claude_code","modelId":"m","permissionProfile":"guarded"}}]})");
    seed_attempt("r", "write", 1, "running", ", session_id", std::string(", '") + kWriter + "'");
    // The app state and the fixture share one registry, so what a command does to the entry is
    // visible through `entry`.
    state->orchestration_sessions = registry;
    auto reserved = register_managed_session(*registry, *database_, kWriter, owner,
                                             OrchestrationSessionPurpose::kAgentTurn);
    // A constructor cannot use the ASSERT macros, which return from the function. On failure
    // `entry` stays null, and each test therefore checks it before anything else.
    EXPECT_THAT(reserved, IsOk());
    if (!reserved.has_value()) return;
    entry = reserved->first;
    // These flags are set by hand in place of a spawn. Arming a turn needs the entry published and
    // its policy published; without them a send would stop before the hand-off that the first test
    // is about.
    entry->claimed = true;
    entry->published = true;
    entry->policy_published = true;
  }

  // The writer's prompt "go" as the send command hands it over.
  boost::asio::awaitable<Result<void, std::string>> send_go() {
    // Goes through the same lifecycle map as the close command, which is what lets the overlap
    // test block both with one claim.
    return send_managed_session_message(state->orchestration_sessions, state->lifecycle_transitions, state->live_agents,
                                        *database_, kWriter, owner, "go");
  }
  // Whether the claimed spawn reads settled, as the run cancellation asks.
  Result<bool, std::string> settled(const OrchestrationSessionEntry& claimed) {
    // Takes the entry as an argument instead of looking it up, so a test can ask about an entry
    // that the registry does not hold.
    return claimed_spawn_is_settled(state->review_events.get(), state->orchestration_sessions, *database_, kWriter,
                                    claimed);
  }

  // Runs the coroutine on the pool's threads while the test thread waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return ::qz::testing::block_on(pool.get_executor(), std::move(task));
  }

  const OrchestrationAgentSessionOwner owner{"r", "write", 1};
  std::shared_ptr<ManagedSessionRegistry> registry = std::make_shared<ManagedSessionRegistry>();
  // The inner shared_ptr is empty and the outer one only aliases the address, so the state gets a
  // database pointer that owns nothing and frees nothing. The fixture's database_ stays the owner.
  std::shared_ptr<agents::AppState> state =
      std::make_shared<agents::AppState>(std::shared_ptr<storage::Database>(std::shared_ptr<void>(), &*database_));
  sessions::SessionCore core{state};
  EntryHandle entry;
  // Declared last and so destroyed first: the pool's destructor stops and joins its threads before
  // the state and registry that their work uses go away.
  boost::asio::thread_pool pool{2};
};

// No agent is live, so the guards pass, the turn is armed and only then does the hand-off fail.
// The caller gets the plain error, while the turn keeps it with a prefix.
TEST_F(ManagedSessionCommands, AHandOffThatFailsAfterArmingIsTheTurnsTerminal) {
  ASSERT_NE(entry, nullptr);
  EXPECT_THAT(run(send_go()), HasError(std::string("Session not found: ") + kWriter));
  auto turn = entry->turn_state.lock();
  ASSERT_TRUE(turn.has_value());
  // The turn stays marked as dispatched after the failure, so the same attempt cannot be armed a
  // second time.
  EXPECT_TRUE((*turn)->turn_dispatched);
  EXPECT_EQ((*turn)->failure_text, std::string("Managed agent prompt dispatch failed: Session not found: ") + kWriter);
  // Without a terminal, whoever waits for this turn's result would see a dispatched turn that
  // never ends. The turn lock must be free again too, or later work on the session would block.
  EXPECT_TRUE((*turn)->has_terminal());
  EXPECT_FALSE(entry->turn_lock->is_locked());
}

// The counterpart of the test above: a refusal by the durable guard comes before arming, so the
// turn is left undispatched.
TEST_F(ManagedSessionCommands, AGuardRefusalArmsNothing) {
  ASSERT_NE(entry, nullptr);
  sql("UPDATE orchestration_runs SET status = 'paused'");
  EXPECT_THAT(run(send_go()), HasError("Orchestration prompt dispatch requires a running run, found paused"));
  EXPECT_FALSE((*entry->turn_state.lock())->turn_dispatched);
}

// The claim is kept per session id and lives as long as the returned guard. Here the test holds it
// itself, so both commands meet a busy session without any timing between threads.
TEST_F(ManagedSessionCommands, ACloseAndASendOfOneSessionNeverOverlap) {
  ASSERT_NE(entry, nullptr);
  const std::string busy = std::string("A lifecycle transition is already in progress for session ") + kWriter;
  {
    auto held = lock_session_lifecycle(state->lifecycle_transitions, kWriter);
    ASSERT_THAT(held, IsOk());
    ASSERT_TRUE(held->has_value());
    // A claim that is already taken is not an error at this level: the call succeeds with an empty
    // optional, and the caller decides what that means.
    auto second = lock_session_lifecycle(state->lifecycle_transitions, kWriter);
    ASSERT_THAT(second, IsOk());
    EXPECT_FALSE(second->has_value());
    // With true the caller states that the claim is already held further up, so the result is
    // empty and no error. With false the same situation becomes the busy error.
    auto unless_held = lock_session_lifecycle_unless_held(state->lifecycle_transitions, kWriter, true);
    ASSERT_THAT(unless_held, IsOk());
    EXPECT_FALSE(unless_held->has_value());
    EXPECT_THAT(lock_session_lifecycle_unless_held(state->lifecycle_transitions, kWriter, false), HasError(busy));

    EXPECT_THAT(run(close_managed_session(core, kWriter, owner)), HasError(busy));
    EXPECT_THAT(run(send_go()), HasError(busy));
    // The refused commands must leave no trace: the close has not asked for teardown and the send
    // has not armed the turn.
    EXPECT_FALSE(entry->teardown_requested);
    EXPECT_FALSE((*entry->turn_state.lock())->turn_dispatched);
  }
  // The guard went out of scope with the block above, so the claim can be taken again.
  auto again = lock_session_lifecycle(state->lifecycle_transitions, kWriter);
  ASSERT_THAT(again, IsOk());
  EXPECT_TRUE(again->has_value());
}

// Walks one marker through its states: unsettled, settled, belonging to another attempt, and gone.
// A missing or mismatched marker is an error and not "settled", so a cancellation cannot take it
// for a finished spawn.
TEST_F(ManagedSessionCommands, ASpawnIsSettledOnlyByItsOwnMarker) {
  ASSERT_NE(entry, nullptr);
  EXPECT_THAT(check_claimed_spawn_generation(*database_, kWriter, *entry), ::qz::testing::HasValue(false));
  // Any time will do; settled_at only has to be set.
  sql("UPDATE orchestration_managed_sessions SET settled_at = 5");
  EXPECT_THAT(settled(*entry), ::qz::testing::HasValue(true));
  // The marker is still settled but now names attempt 2 while the entry belongs to attempt 1, and
  // the mismatch outweighs the settled time.
  sql("UPDATE orchestration_managed_sessions SET attempt = 2");
  EXPECT_THAT(settled(*entry), HasError(std::string("Session ") + kWriter +
                                        " claimed spawn no longer matches its durable orchestration "
                                        "generation"));
  sql("DELETE FROM orchestration_managed_sessions");
  EXPECT_THAT(settled(*entry),
              HasError(std::string("Session ") + kWriter + " claimed spawn has no durable orchestration reservation"));
  // A reviewer may leave no marker: settled once no registry holds it.
  OrchestrationSessionEntry reviewer(owner, OrchestrationSessionPurpose::kPrivateReview);
  // The reviewer entry was never registered. The answer is false because the registry still holds
  // an entry under kWriter, the fixture's own; it becomes true once that one is retired below.
  EXPECT_THAT(settled(reviewer), ::qz::testing::HasValue(false));
  registry->retire_session_registry_entry(kWriter);
  EXPECT_THAT(settled(reviewer), ::qz::testing::HasValue(true));
}

}  // namespace managed_session_commands_test
}  // namespace qz::orchestration::managed
