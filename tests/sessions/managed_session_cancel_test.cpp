/*
 * Tests the cancellation of a managed agent session, from the process absence proof to the order
 * of the durable clean-up steps. The fixture plugs a recording fake into the app state in place of
 * the orchestration side; a test sets the fake's answers, runs the cancellation on a real runtime
 * and compares the recorded steps. Ordinary sessions are told from private reviews by whether a
 * review binding exists. The proof has to succeed before the live agent or a durable record is
 * touched, and refusals are matched by their exact text.
 */
#include "sessions/managed_session_cancel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::sessions {
namespace {

using agents::ManagedSessionEntry;
using agents::OrchestrationSessionPurpose;
using agents::ReviewDispatchState;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A valid UUID, because the built-in orchestration side refuses other ids.
constexpr const char* kId = "0b7f4c1e-2a53-4c61-9d2e-5f0a8e3b7c10";

// An orchestration side that answers from its fields and records every step.
class RecordingOrchestration : public agents::ManagedSessionCancellation {
 public:
  // The two lookups are not recorded, so steps() lists just the calls that would change something.
  Result<std::optional<ManagedSessionEntry>, std::string> find_entry(const std::string&) override { return entry; }
  Result<std::optional<agents::PrivateReviewBinding>, std::string> find_review_binding(const std::string&) override {
    return binding;
  }
  boost::asio::awaitable<Result<void, std::string>> close_and_settle(std::string id, ManagedSessionEntry) override {
    note("close_and_settle " + id);
    co_return Result<void, std::string>{};
  }
  Result<void, std::string> remove_review_worktree(const agents::PrivateReviewBinding& b) override {
    note("remove_review_worktree " + b.review_worktree_path);
    return {};
  }
  Result<ReviewDispatchState, std::string> release_review_dispatch_intent(const std::string&) override {
    note("release_review_dispatch_intent");
    return dispatch;
  }
  Result<void, std::string> complete_step_with_proof(const agents::OrchestrationAgentSessionOwner&,
                                                     const std::string& diagnostic) override {
    note("complete_step_with_proof " + diagnostic);
    return {};
  }
  Result<agents::ReviewSettlement, std::string> settle_managed_session(const std::string&,
                                                                       const agents::OrchestrationAgentSessionOwner&,
                                                                       const std::string& reason) override {
    note("settle_managed_session " + reason);
    agents::ReviewSettlement settlement;
    // Derived from the configured dispatch, so the settlement agrees with what
    // release_review_dispatch_intent returned: kNoExecution gives false, a dispatched execution
    // gives true.
    settlement.found_execution = dispatch.kind != ReviewDispatchState::Kind::kNoExecution;
    return settlement;
  }
  Result<bool, std::string> close_managed_session_record(const std::string&, const agents::ReviewSettlement&) override {
    note("close_managed_session_record");
    return true;
  }
  Result<bool, std::string> publish_review_event(const std::string&, const agents::PrivateReviewBinding&,
                                                 const agents::ReviewSettlement&) override {
    note("publish_review_event");
    return true;
  }
  Result<bool, std::string> retire_entry(const std::string&, const ManagedSessionEntry&) override {
    note("retire_entry");
    return true;
  }

  // Returns a copy made under the lock, so callers compare a stable list.
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

  // Answers for the coming cancellation, to be set before cancel() runs. Left alone, they describe
  // a session with no registry entry and no review binding.
  std::optional<ManagedSessionEntry> entry;
  std::optional<agents::PrivateReviewBinding> binding;
  ReviewDispatchState dispatch;

 private:
  // Locked because the steps run on the two-thread runtime while the test reads them from its own
  // thread.
  void note(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

// The owner is fixed at run-1, step-1, 2. The dispatch tests use the same triple for a matching
// owner and change its last number to 3 for a foreign one.
ManagedSessionEntry entry_of(OrchestrationSessionPurpose purpose, bool published) {
  return ManagedSessionEntry{.owner = {"run-1", "step-1", 2},
                             .purpose = purpose,
                             .published = published,
                             .close_authority = std::make_shared<sync::AsyncMutex>(),
                             .identity = std::make_shared<int>(1)};
}

class ManagedSessionCancelTest : public ::testing::Test {
 protected:
  // orchestration_ is declared after state_ but is already built here, since all member
  // initializers run before the constructor body.
  ManagedSessionCancelTest() { state_.managed_session_cancellation = orchestration_; }

  void make_live() {
    // The state is a parameter rather than a capture, so the coroutine keeps its own reference to
    // it and does not depend on the lambda object.
    auto put = [](agents::AppState& state) -> boost::asio::awaitable<void> {
      auto table = co_await state.live_agents.lock();
      (*table)[kId] = std::make_unique<SettlingAgent>();
    };
    testing::block_on(runtime_->executor(), put(state_));
  }

  bool is_live() {
    auto read = [](agents::AppState& state) -> boost::asio::awaitable<bool> {
      auto table = co_await state.live_agents.lock();
      co_return table->contains(kId);
    };
    return testing::block_on(runtime_->executor(), read(state_));
  }

  // Counts each proof before deciding its result, so a failing proof is counted too.
  // proof_failure_ holds the error text, and an empty optional means success.
  Result<bool, std::string> cancel() {
    ProcessAbsenceProof proof = [this](const std::string&) -> Result<void, std::string> {
      ++proofs_;
      if (proof_failure_) return fail(*proof_failure_);
      return {};
    };
    return testing::block_on(runtime_->executor(), cancel_managed_agent_session(state_, kId, std::move(proof)));
  }

  // Sets the binding together with a matching published entry, since a review needs both. Tests of
  // a broken pairing change the entry afterwards.
  void bind_private_review() {
    orchestration_->binding = agents::PrivateReviewBinding{
        .repository_path = "/repo",
        .review_worktree_path = "/review",
        .cancellation_authority = std::make_shared<sync::AsyncMutex>(),
        .event_capability = std::make_shared<int>(2)};
    orchestration_->entry = entry_of(OrchestrationSessionPurpose::kPrivateReview, true);
  }

  // An agent whose stop settles at once.
  class SettlingAgent : public testing::FakeAgentSession {
   public:
    Result<agents::DetachedAgentTask<>, agents::AgentError> prepare_abort_safe_shutdown() override {
      return settle();
    }

   private:
    // Completes without waiting on anything, so stopping the agent cannot hold up a test.
    static agents::DetachedAgentTask<> settle() { co_return Result<void, agents::AgentError>{}; }
  };

  testing::ScopedTempDir home_;
  // Points QUILLARBOR_HOME at the temporary folder, which must therefore be declared first.
  testing::ScopedEnv quillarbor_home_{"QUILLARBOR_HOME", home_.path().string()};
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  agents::AppState state_{qz::testing::temporary_main_database()};
  std::shared_ptr<RecordingOrchestration> orchestration_ = std::make_shared<RecordingOrchestration>();
  int proofs_ = 0;
  std::optional<std::string> proof_failure_;
};

// Nothing live, bound or registered: false, with no proof and no orchestration step.
TEST_F(ManagedSessionCancelTest, NothingToCancelIsFalse) {
  EXPECT_THAT(cancel(), HasValue(false));
  EXPECT_EQ(proofs_, 0);
  EXPECT_THAT(orchestration_->steps(), IsEmpty());
}

// Ordinary managed sessions: settled after the proof when live or published.
TEST_F(ManagedSessionCancelTest, OrdinarySessionsSettleOnlyAfterTheProof) {
  // `expected` is the value or error that cancel() returns. `settled` tells whether one
  // orchestration step is recorded or none.
  struct Case {
    const char* name;
    bool live;
    std::optional<bool> published;  // nullopt: no registry entry
    Result<bool, std::string> expected;
    bool settled;
  };
  // A live session needs an entry but not publication, and an entry without a live agent counts
  // when it is published. The third row loses on the missing entry, the last on being neither live
  // nor published.
  const Case cases[] = {
      {"live, published", true, true, true, true},
      {"live, unpublished", true, false, true, true},
      {"live without entry", true, std::nullopt,
       fail(std::string("Session 0b7f4c1e-2a53-4c61-9d2e-5f0a8e3b7c10 lost its exact managed close authority")), false},
      {"not live, published", false, true, true, true},
      {"not live, unpublished", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each row keeps steps and entry from leaking into the next. The state must
    // be given the new pointer too, as it still holds the previous one.
    orchestration_ = std::make_shared<RecordingOrchestration>();
    state_.managed_session_cancellation = orchestration_;
    if (c.published) orchestration_->entry = entry_of(OrchestrationSessionPurpose::kAgentTurn, *c.published);
    if (c.live) make_live();
    proofs_ = 0;
    auto outcome = cancel();
    if (c.expected.has_value()) {
      EXPECT_THAT(outcome, HasValue(*c.expected));
    } else {
      EXPECT_THAT(outcome, HasError(c.expected.error()));
    }
    // The proof runs even in the rows that settle nothing. This differs from the test above, where
    // no agent, binding or entry exists and no proof is asked for.
    EXPECT_EQ(proofs_, 1);
    // Holds for the error row as well: the agent is already out of the table when the missing
    // close authority is reported.
    EXPECT_FALSE(is_live());
    EXPECT_EQ(orchestration_->steps().size(), c.settled ? 1U : 0U);
  }
}

// A failing proof leaves the live agent, the review worktree and every record alone.
TEST_F(ManagedSessionCancelTest, FailingProofTouchesNothing) {
  // Combines a bound review with a live agent, so an early step on either path would show up here.
  bind_private_review();
  make_live();
  proof_failure_ = "a live legacy claude-session process has no session binding";
  EXPECT_THAT(cancel(), HasError("a live legacy claude-session process has no session binding"));
  EXPECT_TRUE(is_live());
  EXPECT_THAT(orchestration_->steps(), IsEmpty());
}

// A dispatched review is terminalized for unattested usage before it is
// settled; its in-memory state is discarded.
TEST_F(ManagedSessionCancelTest, DispatchedReviewIsTerminalizedThenSettled) {
  bind_private_review();
  // The owner equals the one in entry_of, so this execution may be terminalized and settled.
  orchestration_->dispatch = {ReviewDispatchState::Kind::kDispatched, "exec-9", {"run-1", "step-1", 2}};
  // Both tables are filled beforehand, or the checks at the end would pass without anything being
  // discarded.
  state_.session_modes.lock()->emplace(kId, agents::PermissionMode{});
  state_.cli_session_ids.lock()->emplace(kId, "cli-1");
  EXPECT_THAT(cancel(), HasValue(true));
  // The order matters: the dispatch state is known only after the intent is released, the step is
  // completed before the session is settled, and the entry is retired last, after the event is
  // published.
  EXPECT_THAT(orchestration_->steps(),
              ElementsAre("remove_review_worktree /review", "release_review_dispatch_intent",
                          "complete_step_with_proof Provider usage attestation unavailable after dispatch: cancelled "
                          "private review execution exec-9 had durable provider dispatch without complete terminal "
                          "usage",
                          std::string("settle_managed_session ") + kPrivateReviewCancelledReason,
                          "publish_review_event", "retire_entry"));
  EXPECT_FALSE(state_.session_modes.lock()->contains(kId));
  EXPECT_FALSE(state_.cli_session_ids.lock()->contains(kId));
}

// An execution of another owner is neither terminalized nor settled.
TEST_F(ManagedSessionCancelTest, ExecutionOfAnotherOwnerIsNotSettled) {
  bind_private_review();
  // Run and step match and just the last number differs, 3 against 2, so the owner must be
  // compared as a whole.
  orchestration_->dispatch = {ReviewDispatchState::Kind::kDispatched, "exec-9", {"run-1", "step-1", 3}};
  EXPECT_THAT(cancel(), HasError("Private review session 0b7f4c1e-2a53-4c61-9d2e-5f0a8e3b7c10 is bound to a "
                                 "different durable execution owner"));
  // The mismatch is found in the released dispatch state, so the worktree removal and the release
  // have already happened. No later step may follow.
  EXPECT_THAT(orchestration_->steps(), ElementsAre("remove_review_worktree /review", "release_review_dispatch_intent"));
}

// A review binding needs a registry entry of the private review purpose.
TEST_F(ManagedSessionCancelTest, ReviewBindingWithoutItsEntryIsRefused) {
  bind_private_review();
  // The entry exists but has the wrong purpose; further down it is missing altogether, which gives
  // a different error.
  orchestration_->entry = entry_of(OrchestrationSessionPurpose::kAgentTurn, true);
  EXPECT_THAT(cancel(), HasError("Session 0b7f4c1e-2a53-4c61-9d2e-5f0a8e3b7c10 review event capability is bound to "
                                 "a different managed purpose"));
  orchestration_->entry.reset();
  EXPECT_THAT(cancel(), HasError("Private review session 0b7f4c1e-2a53-4c61-9d2e-5f0a8e3b7c10 lost its exact managed "
                                 "cancellation authority"));
  // Covers both calls: the pairing is checked before a proof is requested.
  EXPECT_EQ(proofs_, 0);
}

// Without orchestration (the built-in side) a non-UUID id is refused and a
// UUID finds nothing to cancel.
TEST_F(ManagedSessionCancelTest, BuiltInOrchestrationSideKnowsNoSessions) {
  // Replaces the recorder with the base class itself, whose own lookups then answer.
  state_.managed_session_cancellation = std::make_shared<agents::ManagedSessionCancellation>();
  EXPECT_THAT(cancel(), HasValue(false));
  // Nothing is registered under this id either, so the error shows that its form is checked
  // instead of the call returning false.
  EXPECT_THAT(testing::block_on(runtime_->executor(), cancel_managed_agent_session(state_, "not-a-uuid")),
              HasError("Orchestration sessionId must be a valid UUID"));
}

}  // namespace
}  // namespace qz::sessions
