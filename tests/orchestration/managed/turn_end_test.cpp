// A managed turn's end on a real store: the provider's events recorded on
// the dispatched turn, the terminal published as the attempt's attestation
// when its usage can be accounted for, and otherwise the attempt durably
// failed as unattested usage by the native terminalization; a policy
// rejection in the middle of a turn is staged the same way.

#include <boost/asio/thread_pool.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/managed/terminal_publication.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "../store/store_fixture.hpp"

namespace qz::orchestration::managed {
namespace turn_end_test {

using ::qz::testing::IsOk;

constexpr const char* kSession = "3b241101-e2bb-4255-8caf-4136c566a962";
constexpr std::string_view kPrefix = "Provider usage attestation unavailable after dispatch: ";

// V2 run r runs the read-only Claude Code step "ask" on its first attempt,
// bound to kSession, whose turn has been dispatched.
class ManagedTurnEnd : public testing::StoreDatabase {
 protected:
  ManagedTurnEnd() {
    seed_run("r", "running",
             R"({"schemaVersion":2,"edges":[],"nodes":[{"id":"ask","kind":"agent_task","acceptanceCriteria":[],)"
             R"("workspace":{"access":"read_only","isolation":"shared"},)"
             R"("executor":{"agentId":"claude_code","modelId":"m","permissionProfile":"guarded"}}]})");
    seed_attempt("r", "ask", 1, "running", ", session_id", std::string(", '") + kSession + "'");
    registry->attach(lifecycle, state->database);
    registry->set_task_executor(pool.get_executor());
    state->orchestration_sessions = registry;
    auto reserved = register_managed_session(*registry, *database_, kSession, {"r", "ask", 1},
                                             OrchestrationSessionPurpose::kAgentTurn);
    EXPECT_THAT(reserved, IsOk());
    entry = reserved->first;
    entry->claimed = true;
    entry->published = true;
    entry->policy_published = true;
    EXPECT_THAT(registry->arm_writer_turn_attestation(kSession, {"r", "ask", 1}), IsOk());
  }

  // Attests each event in turn; the follow-up of the last one.
  std::optional<agents::NativeTerminalAttestation> attest(std::initializer_list<std::string_view> events) {
    std::optional<agents::NativeTerminalAttestation> follow_up;
    for (std::string_view event : events) {
      auto attested = registry->attest_managed_turn_event(kSession, json::parse(event).value());
      EXPECT_THAT(attested, IsOk()) << event;
      if (attested.has_value()) follow_up = std::move(*attested);
    }
    return follow_up;
  }
  // The run events of the native terminalization, as "type:step"; it gives
  // back every reference to the store it took.
  std::vector<std::string> terminalize(agents::NativeTerminalAttestation follow_up) {
    const long references = database_owner.use_count();
    auto events = ::qz::testing::block_on(pool.get_executor(),
                                          registry->terminalize_native_session(*state, std::move(follow_up)));
    EXPECT_THAT(events, IsOk());
    // A blocking job may let go of its copy just after its answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (database_owner.use_count() > references && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(database_owner.use_count(), references);
    std::vector<std::string> seen;
    for (const json::Value& event : events.value_or(std::vector<json::Value>{})) {
      const json::Value* step = event.find("stepId");
      seen.push_back(*event.find("eventType")->as_string() + ":" +
                     (step != nullptr && step->is_string() ? *step->as_string() : "-"));
    }
    return seen;
  }
  std::string attestation_row() {
    return text(
        "SELECT COALESCE((SELECT outcome || '|' || output_json || '|' || cost_usd || '|' || cost_usd_known || "
        "'|' || input_tokens || '|' || output_tokens FROM orchestration_agent_terminal_attestations), 'none')");
  }
  std::string attempt_row() {
    return text("SELECT status || '|' || COALESCE(error_message, '') FROM orchestration_step_attempts");
  }

  // Counts the references to the store (which the fixture owns), so that
  // one released too often shows.
  std::shared_ptr<int> database_owner = std::make_shared<int>(0);
  RunLifecycleRegistry lifecycle;
  std::shared_ptr<ManagedSessionRegistry> registry = std::make_shared<ManagedSessionRegistry>();
  std::shared_ptr<agents::AppState> state =
      std::make_shared<agents::AppState>(std::shared_ptr<storage::Database>(database_owner, &*database_));
  boost::asio::thread_pool pool{2};
  EntryHandle entry;
};

TEST_F(ManagedTurnEnd, AnAttestedTurnIsPublishedOnceAndLeavesTheStepRunning) {
  const std::string done = R"({"type":"turn_complete","session_id":"x","stop_reason":"end_turn","cost_usd":0.25,)"
                           R"("usage":{"input_tokens":7,"output_tokens":3}})";
  auto follow_up = attest({R"({"type":"text_delta","text":"hel"})", R"({"type":"text_delta","text":"lo"})",
                           R"({"type":"text_complete"})", R"({"type":"text_delta","text":"world"})", done});
  ASSERT_TRUE(follow_up.has_value());
  EXPECT_EQ(follow_up->session_id, kSession);
  EXPECT_EQ(attestation_row(), R"(succeeded|"hello\nworld"|0.25|1|7|3)");
  // The turn's end again (a replay) publishes nothing new.
  ASSERT_TRUE(attest({done}).has_value());
  EXPECT_EQ(text("SELECT count(*) FROM orchestration_agent_terminal_attestations"), "1");
  EXPECT_THAT(terminalize(*follow_up), ::testing::IsEmpty());
  EXPECT_EQ(attempt_row(), "running|");
}

// Usage the provider did not report, or a cost the route cannot account for,
// fails the attempt durably instead of publishing it.
TEST_F(ManagedTurnEnd, UnattestableUsageFailsTheAttemptThroughTheTerminalization) {
  struct Case {
    std::string_view end;
    std::string error;
  };
  for (const Case& c : {
           Case{R"({"type":"turn_complete","stop_reason":"end_turn","usage":{"output_tokens":3}})",
                std::string(kPrefix) + "Managed agent reached a native terminal without complete usage; missing "
                                       "input_tokens"},
           Case{R"({"type":"turn_complete","stop_reason":"end_turn","usage":{"input_tokens":7,"output_tokens":3}})",
                std::string(kPrefix) + "provider terminal omitted cost_usd despite claiming cost-reporting support"},
           Case{R"({"type":"process_exited","exit_code":1})",
                std::string(kPrefix) + "Managed agent process exited (1) before successful completion; missing "
                                       "input_tokens, output_tokens"},
       }) {
    SCOPED_TRACE(c.end);
    *(*entry->turn_state.lock()) = TurnState{};
    (*entry->turn_state.lock())->turn_dispatched = true;
    sql("DELETE FROM orchestration_events; UPDATE orchestration_runs SET status = 'running', error_message = NULL; "
        "UPDATE orchestration_step_attempts SET status = 'running', error_message = NULL");
    auto follow_up = attest({c.end});
    ASSERT_TRUE(follow_up.has_value());
    EXPECT_EQ(attestation_row(), "none");
    EXPECT_THAT(terminalize(*follow_up), ::testing::ElementsAre("step.status_changed:ask", "run.status_changed:-"));
    EXPECT_EQ(attempt_row(), "failed|" + c.error);
  }
}

TEST_F(ManagedTurnEnd, EventsOfATurnNotDispatchedChangeNothing) {
  *(*entry->turn_state.lock()) = TurnState{};
  EXPECT_FALSE(attest({R"({"type":"text_delta","text":"x"})",
                       R"({"type":"turn_complete","stop_reason":"end_turn","cost_usd":1,"usage":{"input_tokens":1,)"
                       R"("output_tokens":1}})"})
                   .has_value());
  EXPECT_FALSE((*entry->turn_state.lock())->has_terminal());
  EXPECT_EQ(attestation_row(), "none");
  EXPECT_FALSE(attest({R"({"type":"turn_complete"})"}).has_value());
  EXPECT_FALSE(registry->attest_managed_turn_event("11111111-2222-4333-8444-555555555555", json::Value()).value());
  EXPECT_THAT(registry->attest_managed_turn_event("not-a-uuid", json::Value()),
              ::qz::testing::HasError("Orchestration sessionId must be a valid UUID"));
}

// A rejected policy mid-turn fails the attempt in the store, so whatever
// later tries to complete it finds the rejection.
TEST_F(ManagedTurnEnd, AMidTurnPolicyRejectionIsDurablyStaged) {
  auto failed = registry->fail_managed_turn_closed(kSession, "permissionMode=bypassPermissions");
  ASSERT_THAT(failed, IsOk());
  ASSERT_TRUE(*failed);
  registry->request_policy_rejection_staging(*state, kSession);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (attempt_row().starts_with("running") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(attempt_row(), "failed|" + std::string(kPrefix) +
                               "Managed Claude policy attestation failed mid-turn: "
                               "permissionMode=bypassPermissions; missing input_tokens, output_tokens");
  EXPECT_EQ(event_log("r"), "1:step.status_changed:ask 2:run.status_changed");
  // The completion's own publication sees the same rejection.
  auto again = publish_managed_terminal(*registry, *database_, kSession);
  ASSERT_THAT(again, IsOk());
  EXPECT_TRUE(std::holds_alternative<UnattestedTerminal>(*again));
}

}  // namespace turn_end_test
}  // namespace qz::orchestration::managed
