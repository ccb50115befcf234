// A writer merge held inside git by the repository's own pre-merge-commit
// hook while another call on its run comes in through the bridge: a status
// change of the run, the terminal resolution of the merging attempt, the
// run's budget end and the same merge again each wait until the merge has
// recorded its outcome, then act on the succeeded step.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <ostream>
#include <string>

#include "core/json/json.hpp"
#include "lib/writer_merge_run.hpp"
#include "support/process_wait.hpp"

namespace qz::lib::testing {
namespace orchestration_merge_wait_test {

struct WaitingCall {
  const char* name;
  const char* command;
  const char* arguments;
  const char* answer_has;  // nothing: the merge's own answer
  const char* run_status;  // the run's status once both answered
};
void PrintTo(const WaitingCall& call, std::ostream* out) { *out << call.name; }

class HeldWriterMergeTest : public WriterMergeRun, public ::testing::WithParamInterface<WaitingCall> {
 protected:
  HeldWriterMergeTest() : WriterMergeRun(3) {}
  void SetUp() override {
    WriterMergeRun::SetUp();
    // The hook says it runs, then waits until the test writes to the fifo.
    const std::string root = sandbox_.root().string();
    ASSERT_EQ(::mkfifo((sandbox_.root() / "release").c_str(), 0600), 0);
    write_script(repo_.path() / ".git" / "hooks" / "pre-merge-commit",
                 "#!/bin/sh\necho held > " + root + "/held\ncat " + root + "/release > /dev/null\nexit 0\n");
    // The writer's staged cost, 0.25, is beyond the run's cost budget.
    sql("UPDATE orchestration_runs SET budget_json = '{\"maxCostUsd\":0.1}', plan_json = json_set(plan_json, "
        "'$.budget', json('{\"maxCostUsd\":0.1}'))");
  }
  // Once, and only after the hook said it runs (the fifo blocks until it
  // reads).
  void release_git() {
    if (released_) return;
    released_ = true;
    std::ofstream(sandbox_.root() / "release") << "go\n";
  }
  void TearDown() override {
    if (held_) release_git();
    WriterMergeRun::TearDown();
  }
  bool held_ = false;
  bool released_ = false;

  json::Value run() const {
    const auto read = call("orchestration_get_run", R"({"runId":"r1"})");
    EXPECT_EQ(read.status, 200) << read.body;
    return json::parse(read.body).value_or(json::Value(nullptr));
  }
};

TEST_P(HeldWriterMergeTest, TheCallWaitsForTheMergeAndActsOnTheSucceededStep) {
  const WaitingCall& waiting = GetParam();
  start();
  // A start finds the run interrupted; the user resumes it.
  ASSERT_EQ(call("orchestration_transition_run", R"({"input":{"runId":"r1","status":"running"}})").status, 200);

  auto merged = std::async(std::launch::async, [&] { return call("orchestration_merge_step", merge_input()); });
  const std::string held = qz::testing::wait_for_file_text(sandbox_.root() / "held",
                                                           [](const std::string& text) { return !text.empty(); });
  ASSERT_EQ(held, "held\n") << "git never ran the merge's hook";
  held_ = true;
  const std::string arguments = waiting.arguments != nullptr ? waiting.arguments : merge_input();
  auto answered = std::async(std::launch::async, [&] { return call(waiting.command, arguments); });
  // The call has its answer only once the merge has one.
  EXPECT_NE(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  release_git();

  const auto merge = merged.get();
  ASSERT_EQ(merge.status, 200) << merge.body;
  const auto reply = answered.get();
  ASSERT_EQ(reply.status, 200) << reply.body;
  if (*waiting.answer_has == '\0') {
    EXPECT_EQ(reply.body, merge.body);
  } else {
    EXPECT_NE(reply.body.find(waiting.answer_has), std::string::npos) << reply.body;
  }
  const json::Value after = run();
  ASSERT_TRUE(after.is_object()) << json::to_string(after);
  EXPECT_EQ(*after.find("run")->find("status")->as_string(), waiting.run_status);
  EXPECT_EQ(*after.find("steps")->as_array()->front().find("status")->as_string(), "succeeded");
  EXPECT_EQ(tip("main^2"), source_);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HeldWriterMergeTest,
    ::testing::Values(
        WaitingCall{"pause", "orchestration_pause_run", R"({"runId":"r1"})", R"("status":"paused")", "paused"},
        WaitingCall{"cancel", "orchestration_cancel_run", R"({"runId":"r1","reason":"stop"})",
                    R"("status":"cancelled")", "cancelled"},
        WaitingCall{"fail_the_merging_step", "orchestration_transition_step",
                    R"({"input":{"runId":"r1","stepId":"w","status":"failed","attempt":1}})",
                    R"("status":"succeeded")", "running"},
        WaitingCall{"budget_end", "orchestration_terminalize_budget", R"({"input":{"runId":"r1","kind":"cost"}})",
                    R"(Cost budget exhausted (0.25 >/= 0.1))", "failed"},
        WaitingCall{"same_merge_again", "orchestration_merge_step", nullptr, "", "running"}),
    [](const ::testing::TestParamInfo<WaitingCall>& info) { return std::string(info.param.name); });

}  // namespace orchestration_merge_wait_test
}  // namespace qz::lib::testing
