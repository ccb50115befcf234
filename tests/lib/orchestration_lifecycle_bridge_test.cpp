// Whole-run status changes called through the bridge against a real main
// database: pause, resume, transition and cancel, with the events each
// emits, and a cancellation that stops while a command gate cannot settle.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration_run_seed.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::testing {
namespace {

class OrchestrationLifecycleBridgeTest : public MainDatabaseBridgeFixture {
protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(gates_);
    app_.state().manage(lifecycle_);
    subscription_ = app_.listen("orchestration-run-event",
                                [this](const std::string &payload) {
                                  std::lock_guard lock(heard_mutex_);
                                  heard_.push_back(payload);
                                });
  }

  std::string ok(const std::string &name, const std::string &body) {
    const auto reply = call(name, body);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    return reply.body;
  }
  std::string refused(const std::string &name, const std::string &body) {
    const auto reply = call(name, body);
    EXPECT_NE(reply.status, 200) << name << ": " << reply.body;
    return reply.body;
  }
  static std::string status_of(const std::string &run) {
    return json::encode_text(*json::parse(run)->find("status"));
  }

  void start_run(const std::string &id) {
    const auto request = golden_run_request(
        *state_->database, root_.path() / ("project-" + id), id);
    ok("orchestration_start_run",
       R"({"input":)" + json::encode_text(request) + "}");
  }

  // The events heard since the last call, as "type from>to trigger".
  std::vector<std::string> take_events() {
    std::lock_guard lock(heard_mutex_);
    std::vector<std::string> lines;
    for (const auto &text : heard_) {
      const auto event = json::parse(text).value();
      const auto *payload = event.find("payload");
      auto piece = [&](const char *key) {
        const auto *value = payload == nullptr ? nullptr : payload->find(key);
        return value == nullptr || !value->is_string() ? std::string()
                                                       : *value->as_string();
      };
      std::string line = *event.find("eventType")->as_string();
      if (!piece("to").empty())
        line += " " + piece("from") + ">" + piece("to");
      if (!piece("trigger").empty())
        line += " " + piece("trigger");
      lines.push_back(line);
    }
    heard_.clear();
    return lines;
  }

  ScopedTempDir home_;
  ScopedEnv home_env_{"QUILLARBOR_HOME", home_.path().string()};
  std::shared_ptr<orchestration::CommandGateRegistry> gates_ =
      std::make_shared<orchestration::CommandGateRegistry>();
  std::shared_ptr<orchestration::RunLifecycleRegistry> lifecycle_ =
      std::make_shared<orchestration::RunLifecycleRegistry>();
  std::mutex heard_mutex_;
  std::vector<std::string> heard_;
  shell::EventSubscription subscription_;
};

TEST_F(OrchestrationLifecycleBridgeTest,
       PauseResumeAndCancelChangeTheRunWithTheirEventsInOrder) {
  start_run("run-1");
  take_events();

  EXPECT_EQ(status_of(ok("orchestration_pause_run", R"({"runId":"run-1"})")),
            R"("paused")");
  EXPECT_EQ(status_of(ok("orchestration_pause_run", R"({"runId":"run-1"})")),
            R"("paused")");
  EXPECT_EQ(take_events(),
            std::vector<std::string>{"run.status_changed queued>paused"});
  // The plain path hands the id to the store as received.
  EXPECT_NE(refused("orchestration_resume_run", R"({"runId":" run-1"})")
                .find("run  run-1 does not exist"),
            std::string::npos);
  EXPECT_EQ(status_of(ok("orchestration_resume_run", R"({"runId":"run-1"})")),
            R"("queued")");
  EXPECT_EQ(status_of(ok("orchestration_transition_run",
                         R"({"input":{"runId":"run-1","status":"running"}})")),
            R"("running")");
  EXPECT_EQ(
      refused("orchestration_resume_run", R"({"runId":"run-1"})"),
      R"("Database error: Invalid orchestration request: run status cannot transition from running to queued")");
  take_events();

  // The terminal procedure trims the id.
  const auto cancelled =
      ok("orchestration_cancel_run", R"({"runId":" run-1 ","reason":"stop"})");
  EXPECT_EQ(status_of(cancelled), R"("cancelled")");
  EXPECT_EQ(json::encode_text(*json::parse(cancelled)->find("errorMessage")),
            R"("stop")");
  const auto events = take_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), "run.status_changed running>recovering");
  std::size_t step_events = 0;
  for (std::size_t i = 1;
       i + 1 < events.size() && events[i].starts_with("step.status_changed");
       ++i) {
    EXPECT_TRUE(events[i].ends_with(">cancelled run.terminalized"))
        << events[i];
    ++step_events;
  }
  EXPECT_GT(step_events, 0u);
  EXPECT_EQ(events[1 + step_events], "run.status_changed recovering>cancelled");

  // Cancelling again repeats the clean-up; another terminal target is refused.
  EXPECT_EQ(status_of(ok("orchestration_cancel_run", R"({"runId":"run-1"})")),
            R"("cancelled")");
  EXPECT_EQ(refused("orchestration_transition_run",
                    R"({"input":{"runId":"run-1","status":"failed"}})"),
            R"("Run run-1 is already cancelled, not failed")");
  take_events();
  EXPECT_EQ(refused("orchestration_pause_run", R"({"runId":"  "})"),
            R"("runId must not be empty")");
  EXPECT_TRUE(take_events().empty());
}

TEST_F(OrchestrationLifecycleBridgeTest,
       ACancelWhoseGateCannotSettleLeavesTheRunRecoveringUntilCalledAgain) {
  start_run("run-2");
  auto registered = orchestration::register_command_gate(
      *gates_, "gate-1", orchestration::CommandGateOwner{"run-2", "s", 1});
  ASSERT_TRUE(registered.has_value()) << registered.error();
  auto registration = std::make_shared<orchestration::CommandGateRegistration>(
      std::move(*registered));
  ASSERT_TRUE(registration->control()
                  ->publish_shutdown([]() -> Result<void, std::string> {
                    return fail(std::string("tree populated"));
                  })
                  .has_value());

  EXPECT_EQ(
      refused("orchestration_cancel_run", R"({"runId":"run-2"})"),
      R"("Run run-2 remains recovering and retains its project lease because owned process cleanup failed: )"
      R"(command gates: One or more command gates failed to settle: gate-1: Command gate gate-1 requires )"
      R"(recovery before cancellation can settle: tree populated")");
  const auto stored =
      json::parse(ok("orchestration_get_run", R"({"runId":"run-2"})")).value();
  EXPECT_EQ(json::encode_text(*stored.find("run")->find("status")),
            R"("recovering")");

  // Once the gate is recovered, the same call finishes from `recovering`.
  ASSERT_TRUE(registration->retire().has_value());
  take_events();
  EXPECT_EQ(status_of(ok("orchestration_cancel_run", R"({"runId":"run-2"})")),
            R"("cancelled")");
  const auto events = take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "run.status_changed recovering>cancelled");
  for (const auto &event : events)
    EXPECT_NE(event, "run.status_changed queued>recovering");
}

TEST_F(OrchestrationLifecycleBridgeTest,
       ARunBusyWithAnotherTransitionIsRefusedAtOnce) {
  start_run("run-3");
  auto busy = lifecycle_->begin_transition("run-3");
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(
      refused("orchestration_pause_run", R"({"runId":" run-3"})"),
      R"("An orchestration lifecycle transition is already in progress for run run-3")");
  busy->release();
  EXPECT_EQ(status_of(ok("orchestration_pause_run", R"({"runId":"run-3"})")),
            R"("paused")");
}

} // namespace
} // namespace qz::testing
