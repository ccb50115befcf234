/*
 * Checks the teardown paths that stop an agent process, ask a proof whether the process is gone,
 * and only then drop its entry, for live sessions and for recovery authorities, plus the detached
 * session stop and the Team worker stop and census. A shared script steers the fake agents and
 * records what was called on them, while the fixture supplies the state and a counting proof.
 * Tests set the script and the proof's answer, run a teardown on the fixture's runtime, then
 * compare the returned text, the counters and what is still registered.
 */
#include "sessions/abort_safe_teardown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/join_handle.hpp"
#include "core/sync/notify.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/result_matchers.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::sessions {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

// What a scripted agent does when asked to stop, and what it saw.
struct StopScript {
  std::string generation = "gen-1";
  // Refuses before a stop task is created, so `stops` does not rise.
  bool refuse_prepare = false;
  // Takes effect at the very end of the stop, after it was counted and `during_stop` has run.
  bool fail_stop = false;
  // When set, the stop waits for it (after announcing `stop_started`).
  std::shared_ptr<sync::Notify> hold;
  // Both promises are fulfilled only while `hold` is set. A std::promise takes one value, so a
  // second held stop on the same script would throw std::future_error.
  std::promise<void> stop_started;
  std::promise<void> stop_finished;
  // Runs inside the stop, with the state, before it ends.
  std::function<boost::asio::awaitable<void>()> during_stop;
  // The counters are atomic because agent code can run on the runtime's executor while the test
  // thread reads them.
  std::atomic<int> stops{0};
  std::atomic<int> shutdowns{0};
  // The throw comes after `shutdowns` was raised, so a shutdown that fails still counts.
  bool throw_in_shutdown = false;
};

// Offers two ways to stop: prepare_abort_safe_shutdown() hands out a detached task or an error,
// while shutdown() is awaited directly and can only end or throw. Agents point at a shared script,
// so a flag changed after registration still takes effect, and the counts add up over the agents
// built on it.
class ScriptedAgent : public testing::FakeAgentSession {
 public:
  explicit ScriptedAgent(std::shared_ptr<StopScript> script, std::string generation)
      : script_(std::move(script)), generation_(std::move(generation)) {}

  Result<agents::DetachedAgentTask<>, agents::AgentError> prepare_abort_safe_shutdown() override {
    if (script_->refuse_prepare) return fail(agents::AgentError::send_failed("no process record"));
    return run_stop(script_);
  }
  [[nodiscard]] std::string process_generation() const override { return generation_; }
  boost::asio::awaitable<void> shutdown() override {
    ++script_->shutdowns;
    if (script_->throw_in_shutdown) throw std::runtime_error("shutdown exploded");
    co_return;
  }

 private:
  // Static, with the script passed by value, so the coroutine frame holds its own reference and
  // never touches the agent. The stop can therefore go on after its agent is destroyed, as happens
  // when `during_stop` replaces or erases the table entry.
  static agents::DetachedAgentTask<> run_stop(std::shared_ptr<StopScript> script) {
    ++script->stops;
    if (script->hold) {
      script->stop_started.set_value();
      co_await script->hold->notified();
    }
    if (script->during_stop) co_await script->during_stop();
    // Set before the result is returned, so a test can see the stop end even when the caller that
    // asked for it is gone.
    if (script->hold) script->stop_finished.set_value();
    if (script->fail_stop) co_return fail(agents::AgentError::send_failed("group not reaped"));
    co_return Result<void, agents::AgentError>{};
  }

  std::shared_ptr<StopScript> script_;
  std::string generation_;
};

class AbortSafeTeardownTest : public ::testing::Test {
 protected:
  // Puts an agent in the live table, destroying one already held under that id. The agent copies
  // the `script_` pointer, so a test that wants a fresh script must assign it before calling this.
  void register_agent(const std::string& id, const std::string& generation = "gen-1") {
    // Captures nothing: the id and the handle are coroutine parameters and stay in the frame while
    // it waits for the lock.
    auto put = [](agents::AppState& state, std::string id, agents::AgentHandle handle) -> boost::asio::awaitable<void> {
      auto table = co_await state.live_agents.lock();
      (*table)[id] = std::move(handle);
    };
    testing::block_on(runtime_->executor(), put(state_, id, std::make_unique<ScriptedAgent>(script_, generation)));
  }

  // Reads the generation while the table lock is held, because the table owns the agent; nullopt
  // means there is no entry.
  std::optional<std::string> registered_generation(const std::string& id) {
    auto read = [](agents::AppState& state, std::string id) -> boost::asio::awaitable<std::optional<std::string>> {
      auto table = co_await state.live_agents.lock();
      auto entry = table->find(id);
      if (entry == table->end()) co_return std::nullopt;
      co_return entry->second->process_generation();
    };
    return testing::block_on(runtime_->executor(), read(state_, id));
  }

  Result<bool, std::string> teardown(const std::string& id) {
    return testing::block_on(runtime_->executor(), run_abort_safe_teardown(state_, id, counting_proof()));
  }

  // Takes the authority's token, whereas the proof is called with the id of the session that owns
  // it.
  Result<bool, std::string> recovery_teardown(const std::string& token) {
    return testing::block_on(runtime_->executor(), run_abort_safe_recovery_teardown(state_, token, counting_proof()));
  }

  Result<void, std::string> tear_down_owned(const std::string& owner) {
    return testing::block_on(runtime_->executor(),
                             tear_down_session_recovery_authorities(state_, owner, counting_proof()));
  }

  // Fails with proof_failure_ when set, except for the first
  // proof_failures_left_after_ proofs.
  ProcessAbsenceProof counting_proof() {
    // Captures the fixture's pointer, so `proof_failure_` is looked up at each call and a test can
    // change it between teardowns. The proof must not outlive the fixture.
    return [this](const std::string& id) -> Result<void, std::string> {
      const int call = ++proofs_;
      proved_ids_ = id;
      // With the limit at 0 the first proof already fails (1 > 0). With the limit at 1 the first
      // passes (1 > 1 is false) and the second fails. The count carries over between teardowns of
      // one test unless `proofs_` is reset.
      if (proof_failure_ && call > proof_failures_left_after_) return fail(*proof_failure_);
      return {};
    };
  }

  // Declared first, so it is destroyed last, after the state and the script.
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  agents::AppState state_{qz::testing::temporary_main_database()};
  std::shared_ptr<StopScript> script_ = std::make_shared<StopScript>();
  std::atomic<int> proofs_{0};
  // Holds the id of the latest proof only; each call overwrites it.
  std::string proved_ids_;
  std::optional<std::string> proof_failure_;
  int proof_failures_left_after_ = 0;
};

// The plain road: stop, proof with the session id, entry removed.
TEST_F(AbortSafeTeardownTest, StopsProvesAndRemoves) {
  register_agent("s-1");
  EXPECT_THAT(teardown("s-1"), HasValue(true));
  EXPECT_EQ(script_->stops, 1);
  EXPECT_EQ(proofs_, 1);
  EXPECT_EQ(proved_ids_, "s-1");
  EXPECT_EQ(registered_generation("s-1"), std::nullopt);
}

// No entry: false, and neither stop nor proof runs.
TEST_F(AbortSafeTeardownTest, UnknownSessionIsFalseWithoutProof) {
  EXPECT_THAT(teardown("missing"), HasValue(false));
  EXPECT_EQ(proofs_, 0);
}

// Failures before the removal keep the entry registered, and a failed stop runs no proof.
TEST_F(AbortSafeTeardownTest, FailuresKeepTheEntry) {
  struct Case {
    const char* name;
    bool refuse_prepare;
    bool fail_stop;
    std::optional<std::string> proof_failure;
    const char* error;
    int proofs;
  };
  const Case cases[] = {
      {"prepare refused", true, false, std::nullopt,
       "Session s-1 cannot prepare abort-safe shutdown: Send failed: no process record", 0},
      {"stop failed", false, true, std::nullopt,
       "Abort-safe teardown for session s-1 did not settle: Send failed: group not reaped", 0},
      {"proof failed", false, false, std::string("session s-1 still owns process 42"),
       "session s-1 still owns process 42", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new script clears the flags and counts of the case before. It must be in place before
    // register_agent(), which also replaces the "s-1" entry that the previous case left behind.
    script_ = std::make_shared<StopScript>();
    script_->refuse_prepare = c.refuse_prepare;
    script_->fail_stop = c.fail_stop;
    proof_failure_ = c.proof_failure;
    proofs_ = 0;
    register_agent("s-1");
    EXPECT_THAT(teardown("s-1"), HasError(c.error));
    EXPECT_EQ(proofs_, c.proofs);
    EXPECT_EQ(registered_generation("s-1"), "gen-1");
  }
}

// A failing proof keeps the entry; a repeat runs stop and proof again and then removes it.
TEST_F(AbortSafeTeardownTest, RepeatAfterFailedProofSucceeds) {
  register_agent("s-1");
  proof_failure_ = "the owned process group could not be proven absent";
  EXPECT_THAT(teardown("s-1"), HasError("the owned process group could not be proven absent"));
  proof_failure_.reset();
  EXPECT_THAT(teardown("s-1"), HasValue(true));
  // The repeat does not reuse the first stop: each teardown asks the registered agent to stop
  // again.
  EXPECT_EQ(script_->stops, 2);
  EXPECT_EQ(proofs_, 2);
  EXPECT_EQ(registered_generation("s-1"), std::nullopt);
}

// A replacement registered while the old process was stopped is never removed.
TEST_F(AbortSafeTeardownTest, ReplacementDuringStopIsRetained) {
  register_agent("s-1", "gen-1");
  // Takes the table lock from inside the stop, which can only succeed if the teardown does not
  // hold that lock while it waits. The new agent has the same id, so only its generation tells it
  // from the old one.
  script_->during_stop = [this]() -> boost::asio::awaitable<void> {
    auto table = co_await state_.live_agents.lock();
    (*table)["s-1"] = std::make_unique<ScriptedAgent>(script_, "gen-2");
  };
  EXPECT_THAT(teardown("s-1"),
              HasError("Session s-1 process generation changed during shutdown (expected gen-1, found gen-2); the "
                       "replacement was retained"));
  EXPECT_EQ(registered_generation("s-1"), "gen-2");
}

// An entry removed by someone else meanwhile: the teardown completes and answers false.
TEST_F(AbortSafeTeardownTest, EntryRemovedMeanwhileIsFalse) {
  register_agent("s-1");
  script_->during_stop = [this]() -> boost::asio::awaitable<void> {
    auto table = co_await state_.live_agents.lock();
    table->erase("s-1");
  };
  EXPECT_THAT(teardown("s-1"), HasValue(false));
  // The proof still ran: the missing entry shows up only when the teardown comes to remove it.
  EXPECT_EQ(proofs_, 1);
}

// Aborting the caller while the stop runs does not stop the stop; the entry
// stays for a later call, which then removes it.
TEST_F(AbortSafeTeardownTest, AbortedCallerDoesNotCancelTheStop) {
  register_agent("s-1");
  script_->hold = std::make_shared<sync::Notify>();
  auto started = script_->stop_started.get_future();
  auto finished = script_->stop_finished.get_future();

  auto caller = rt::spawn(runtime_->executor(), run_abort_safe_teardown(state_, "s-1", counting_proof()));
  // Waits until the stop is under way, so the abort hits a caller that is waiting for it and not
  // one that has yet to start.
  started.wait();
  caller.abort();
  auto outcome = testing::block_on(runtime_->executor(), caller.join());
  // Two layers can carry the abort, the join itself or the teardown's own result; the test accepts
  // either, as long as no success comes back.
  EXPECT_FALSE(outcome.has_value() && outcome->has_value());

  script_->hold->notify_one();
  // The time limit turns a stop that was cancelled with its caller into a test failure instead of
  // an endless wait.
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(registered_generation("s-1"), "gen-1");
  // The proof belongs to the aborted caller, not to the detached stop, so it never ran and the
  // entry was not removed.
  EXPECT_EQ(proofs_, 0);

  // Without `hold` the second stop neither waits nor fulfils the promises again.
  script_->hold.reset();
  EXPECT_THAT(teardown("s-1"), HasValue(true));
  EXPECT_EQ(script_->stops, 2);
}

// Recovery authorities: a proof failure keeps the authority for a repeat,
// which then retires it; unknown tokens and emptied checkouts are refused.
TEST_F(AbortSafeTeardownTest, RecoveryTeardownRetiresTheAuthorityAfterTheProof) {
  const std::string token =
      state_.process_recovery_authorities.register_authority("owner-1", std::make_unique<ScriptedAgent>(script_, "g1"));
  proof_failure_ = "the exact child birth identity could not be read";
  EXPECT_THAT(recovery_teardown(token), HasError("the exact child birth identity could not be read"));
  EXPECT_EQ(proved_ids_, "owner-1");
  EXPECT_TRUE(state_.process_recovery_authorities.owned_by("owner-1"));

  proof_failure_.reset();
  EXPECT_THAT(recovery_teardown(token), HasValue(true));
  EXPECT_FALSE(state_.process_recovery_authorities.owned_by("owner-1"));
  EXPECT_EQ(script_->stops, 2);
  EXPECT_THAT(recovery_teardown(token), HasError("Process recovery authority " + token + " is unavailable"));
}

// Fails the two steps before the proof in turn, on one authority. Both errors name the owning
// session and not the token, and the same token must still be listed afterwards.
TEST_F(AbortSafeTeardownTest, RecoveryTeardownFailuresKeepTheAuthority) {
  script_->fail_stop = true;
  const std::string token =
      state_.process_recovery_authorities.register_authority("owner-1", std::make_unique<ScriptedAgent>(script_, "g1"));
  EXPECT_THAT(recovery_teardown(token),
              HasError("Abort-safe recovery teardown for session owner-1 did not settle: Send failed: group not reaped"));
  EXPECT_EQ(proofs_, 0);
  script_->fail_stop = false;
  script_->refuse_prepare = true;
  EXPECT_THAT(recovery_teardown(token),
              HasError("Session owner-1 cannot prepare abort-safe shutdown: Send failed: no process record"));
  EXPECT_EQ(state_.process_recovery_authorities.tokens_of("owner-1"), std::vector<std::string>{token});
}

// An authority replaced under its token while the old process stopped is kept.
TEST_F(AbortSafeTeardownTest, RecoveryAuthorityReplacedDuringStopIsRetained) {
  const std::string token =
      state_.process_recovery_authorities.register_authority("owner-1", std::make_unique<ScriptedAgent>(script_, "g1"));
  // Swaps only the agent, so the token and its owner stay the same. This table's lock is taken
  // without co_await, so the co_return is what makes the lambda a coroutine.
  script_->during_stop = [this, token]() -> boost::asio::awaitable<void> {
    auto table = state_.process_recovery_authorities.lock();
    (*table)[token].agent = std::make_unique<ScriptedAgent>(script_, "g2");
    co_return;
  };
  EXPECT_THAT(recovery_teardown(token),
              HasError("Recovery authority " + token + " changed during shutdown; its replacement was retained"));
  EXPECT_TRUE(state_.process_recovery_authorities.owned_by("owner-1"));
}

// A checkout whose agent was taken out for good puts nothing back.
TEST_F(AbortSafeTeardownTest, RecoveryTeardownOfAnEmptiedAuthorityIsRefused) {
  const std::string token =
      state_.process_recovery_authorities.register_authority("owner-1", std::make_unique<ScriptedAgent>(script_, "g1"));
  {
    auto checkout = state_.process_recovery_authorities.take(token);
    ASSERT_TRUE(checkout.has_value());
    auto agent = checkout->take_lease();
    ASSERT_TRUE(agent.has_value());
    // emplace() leaves an existing key alone, so the empty entry goes in only because take() has
    // removed the token's own. The block then ends the checkout before the teardown starts.
    state_.process_recovery_authorities.lock()->emplace(token, agents::RecoveryAuthority{"owner-1", nullptr});
  }
  EXPECT_THAT(recovery_teardown(token), HasError("Recovery process lease is no longer populated"));
  EXPECT_FALSE(state_.process_recovery_authorities.owned_by("owner-1"));
}

// The walk over a session's authorities stops at the first failure.
TEST_F(AbortSafeTeardownTest, SessionAuthoritiesStopAtTheFirstFailure) {
  // A session without authorities succeeds and runs no proof, so the count below still starts at
  // 0.
  EXPECT_THAT(tear_down_owned("nobody"), IsOk());
  for (int i = 0; i < 3; ++i) {
    state_.process_recovery_authorities.register_authority("owner-1", std::make_unique<ScriptedAgent>(script_, "g"));
  }
  // The first authority passes its proof and is retired, the second is stopped but fails its proof
  // and is kept, and the third is never reached: two stops, two tokens left.
  proof_failures_left_after_ = 1;
  proof_failure_ = "the owned process group could not be proven absent";
  EXPECT_THAT(tear_down_owned("owner-1"), HasError("the owned process group could not be proven absent"));
  EXPECT_EQ(state_.process_recovery_authorities.tokens_of("owner-1").size(), 2U);
  EXPECT_EQ(script_->stops, 2);
  proof_failure_.reset();
  EXPECT_THAT(tear_down_owned("owner-1"), IsOk());
  EXPECT_FALSE(state_.process_recovery_authorities.owned_by("owner-1"));
}

// A detached stop reports only a task failure, logged and returned with the session id.
TEST_F(AbortSafeTeardownTest, SpawnedTeardownReportsAPanickedShutdown) {
  EXPECT_THAT(testing::block_on(runtime_->executor(),
                                spawn_agent_teardown_task("s-1", std::make_unique<ScriptedAgent>(script_, "g"))),
              IsOk());
  script_->throw_in_shutdown = true;
  // This path awaits shutdown() rather than the prepared stop, and the exception comes back as the
  // text "task panicked" instead of being rethrown.
  EXPECT_THAT(testing::block_on(runtime_->executor(),
                                spawn_agent_teardown_task("s-2", std::make_unique<ScriptedAgent>(script_, "g"))),
              HasError("Agent teardown task for session s-2 did not complete cleanly: task panicked"));
  EXPECT_EQ(script_->shutdowns, 2);
}

// A Team worker whose stop panics does not fail the Team stop; the census
// then decides, naming the worker and the proof's reason.
TEST_F(AbortSafeTeardownTest, TeamWorkerStopOnlyLogsAndTheCensusNamesTheWorker) {
  script_->throw_in_shutdown = true;
  // Wraps the stop in a coroutine that returns a Result, so that IsOk() can check that no
  // exception got out.
  auto stop = [](std::shared_ptr<StopScript> script) -> boost::asio::awaitable<Result<void, std::string>> {
    co_await stop_team_worker_process("w-1", std::make_unique<ScriptedAgent>(script, "g"));
    co_return Result<void, std::string>{};
  };
  EXPECT_THAT(testing::block_on(runtime_->executor(), stop(script_)), IsOk());
  EXPECT_EQ(script_->shutdowns, 1);

  // The id is put into the reason to show that the census passes the worker's id to the proof.
  ProcessAbsenceProof alive = [](const std::string& id) -> Result<void, std::string> {
    return fail("pid 42 of " + id + " is alive");
  };
  EXPECT_THAT(testing::block_on(runtime_->executor(), census_team_worker_processes("w-1", alive)),
              HasError("Team worker w-1 still owns a CLI/descendant process: pid 42 of w-1 is alive"));
  ProcessAbsenceProof gone = [](const std::string&) { return Result<void, std::string>{}; };
  EXPECT_THAT(testing::block_on(runtime_->executor(), census_team_worker_processes("w-1", gone)), IsOk());
}

}  // namespace
}  // namespace qz::sessions

namespace qz::sessions {
namespace {

// The proof passes the ownership check's own text through unchanged.
TEST(ProveSessionProcessAbsentTest, ReturnsTheOwnershipCheckText) {
  // The id appears between the quotes just as it was passed, a single space, with no prefix of the
  // proof's own.
  EXPECT_THAT(prove_session_process_absent(" "), ::qz::testing::HasError("invalid Quillarbor session id \" \""));
}

}  // namespace
}  // namespace qz::sessions
