// Approvals, gate settlement and the shared input records, called through the
// bridge the way the interface calls them, against a real main database.

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bridge_call_fixture.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/orchestration_service.hpp"
#include "storage/query/query.hpp"
#include "worktree/worktree_service.hpp"

namespace qz::testing {
namespace {

// Sends raw JSON bodies through the bridge for approval requests, run-wide gate cancellation and
// git operation records, and checks the status and text that come back. Setup hands the app the
// gate registry, the lifecycle registry and two services built on the fixture's database, so
// commands and test code work on the same rows and gates. Most refusals are matched by a fragment
// of their text; an accepted approval is followed further, to the event it emits and to the list
// it then appears in.
class OrchestrationGatesBridgeTest : public MainDatabaseBridgeFixture {
 protected:
  // The base setup runs first because the lines below use `app_` and `state_`, which come from the
  // base fixture.
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(registry_);
    app_.state().manage(std::make_shared<orchestration::RunLifecycleRegistry>());
    app_.state().manage(
        std::make_shared<orchestration::OrchestrationService>(*state_->database, state_->worktree_lifecycle_gate));
    app_.state().manage(std::make_shared<worktree::WorktreeService>(*state_->database));
  }

  // Inserts a bare running run straight into the table instead of starting one. The id is spliced
  // into the SQL, so it must not contain a quote.
  void seed_run(const std::string& id) {
    auto done = state_->database->with_connection([&](storage::Connection& c) -> Result<void> {
      return storage::with_context(
          c.execute_batch("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, "
                          "status, created_at, updated_at) VALUES ('" +
                          id + "', '/p', '/p', 'ship', '{}', 'running', 1, 1)"),
          "");
    });
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }

  // Shared with the app state, so a gate that a test registers here directly is one the bridge's
  // cancel command can find.
  std::shared_ptr<orchestration::CommandGateRegistry> registry_ =
      std::make_shared<orchestration::CommandGateRegistry>();
};

TEST_F(OrchestrationGatesBridgeTest, RequestApprovalRefusesBadInputAndUnknownRuns) {
  // `reply` is a fragment searched for in the answer, not the whole answer.
  struct Case {
    const char* body;
    const char* reply;
  };
  // Run x exists in no row. The first body decodes and so gets as far as that refusal; the others
  // are answered with a decoding error instead. Both 1.5 and -5 fail as `timeoutMs`, and the array
  // of twelve elements fails on its length just as the one of ten does.
  const Case cases[] = {
      {R"({"input":{"runId":"x","kind":"run","prompt":"go?"}})",
       R"("Database error: Invalid orchestration request: run x does not exist")"},
      {R"({"input":{"runId":"x","kind":"tool","prompt":"go?","timeoutMs":1.5}})",
       "invalid args `input` for command `orchestration_request_approval`"},
      {R"({"input":{"runId":"x","kind":"tool","prompt":"go?","timeoutMs":-5}})", "invalid args `input`"},
      {R"({"input":{"runId":"x","kind":"tool"}})", "missing field `prompt`"},
      // The array form's last field is required, so ten elements are short.
      {R"({"input":[null,"x",null,null,null,null,null,null,null,"run"]})", "invalid length"},
      {R"({"input":[null,"x",null,null,null,null,null,null,null,"run","p",1]})", "invalid length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = call("orchestration_request_approval", c.body);
    EXPECT_NE(reply.status, 200);
    EXPECT_NE(reply.body.find(c.reply), std::string::npos) << reply.body;
  }
}

TEST_F(OrchestrationGatesBridgeTest, RequestApprovalEmitsItsEventAfterStoringIt) {
  seed_run("r1");
  std::atomic<int> heard{0};
  std::string payload;
  // Declared after `heard` and `payload`, which the callback captures by reference, so it is
  // destroyed before them.
  auto subscription = app_.listen("orchestration-run-event", [&](const std::string& text) {
    payload = text;
    heard.fetch_add(1);
  });
  // Unknown keys are ignored.
  const auto reply = call("orchestration_request_approval",
                          R"({"input":{"id":"a1","runId":"r1","kind":"run","prompt":"go?","surplus":true}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("id":"a1")"), std::string::npos) << reply.body;
  // Read without waiting, so the event has to be delivered before the call returns, and exactly
  // once.
  EXPECT_EQ(heard.load(), 1);
  EXPECT_NE(payload.find(R"("eventType":"approval.requested")"), std::string::npos) << payload;

  const auto listed = call("orchestration_list_approvals", R"({"runId":"r1"})");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find(R"("id":"a1")"), std::string::npos) << listed.body;
  // Listing does not require the run to exist: an unknown id gives an empty array, where
  // requesting an approval for one is refused.
  const auto unknown = call("orchestration_list_approvals", R"({"runId":"nobody"})");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "[]");
}

TEST_F(OrchestrationGatesBridgeTest, CancellingARunsGatesChecksTheRunAndCountsItsGates) {
  const auto blank = call("cancel_orchestration_command_gates_for_run", R"({"runId":"  "})");
  EXPECT_NE(blank.status, 200);
  EXPECT_EQ(blank.body, R"("Command gate runId cannot be empty")");
  // No run is seeded in this test, yet r1 is answered with 0 rather than an error.
  const auto none = call("cancel_orchestration_command_gates_for_run", R"({"runId":"r1"})");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "0");

  // A gate of the run that retires itself once cancelled: settled and counted.
  auto registered = orchestration::register_command_gate(*registry_, "g1", orchestration::CommandGateOwner{"r1", "s", 1});
  ASSERT_TRUE(registered.has_value()) << registered.error();
  // Held by a shared pointer so that the stop callback below can refer to it weakly.
  auto registration = std::make_shared<orchestration::CommandGateRegistration>(std::move(*registered));
  // Weak: the control keeps its stop, so a strong capture would never free the registration or the registry.
  const std::weak_ptr<orchestration::CommandGateRegistration> weak = registration;
  // Publishes the stop that the cancellation runs. It retires the registration, which lets the
  // gate settle; if the registration is already gone, it reports success because nothing is left
  // to retire.
  ASSERT_TRUE(registration->control()
                  ->publish_shutdown([weak]() -> Result<void, std::string> {
                    auto held = weak.lock();
                    return held ? held->retire() : Result<void, std::string>{};
                  })
                  .has_value());
  // The padded id must be trimmed to match the gate registered under `r1`; untrimmed, it would
  // match none and the count would be 0.
  const auto one = call("cancel_orchestration_command_gates_for_run", R"({"runId":" r1 "})");
  EXPECT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.body, "1");
  // The request reached the control, and the retire inside the stop then finished it.
  EXPECT_TRUE(registration->control()->cancel_requested());
  EXPECT_TRUE(registration->control()->finished());
}

// The git operation record reads through the same record descriptor: every
// one of its 14 elements must be present in the array form.
TEST_F(OrchestrationGatesBridgeTest, GitOperationRecordArrayNeedsAllFourteenElements) {
  // The same values as the full record below with the last null left off: a trailing null carries
  // no value but still counts towards the length.
  const std::string thirteen = R"({"input":["/p",null,null,"commit","succeeded","m",null,null,null,null,null,null,null]})";
  const auto short_reply = call("record_git_operation", thirteen);
  EXPECT_NE(short_reply.status, 200);
  EXPECT_NE(short_reply.body.find("invalid length 13"), std::string::npos) << short_reply.body;
  const std::string fourteen =
      R"({"input":["/p",null,null,"commit","succeeded","m",null,null,null,null,null,null,null,null]})";
  const auto whole = call("record_git_operation", fourteen);
  EXPECT_EQ(whole.status, 200) << whole.body;
}

}  // namespace
}  // namespace qz::testing
