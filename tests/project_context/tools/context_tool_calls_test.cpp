// A "tools/call" as the bridge hands it over: the tool's name in its
// accepted forms, unreadable arguments served as the empty record with a
// debug trace, and the report tool's switches.

#include "project_context/tools/context_tool_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/log/capture_logs.hpp"
#include "fakes/fake_prompt_context_engine.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"

namespace qz::project_context {
namespace {

class ContextToolCallsTest : public ::testing::Test {
 protected:
  ContextToolCallsTest() { engine_->config.enabled = true; }

  // The structured answer of one call.
  json::Value call(const std::string& params_json) {
    auto params = json::parse(params_json);
    EXPECT_TRUE(params.has_value());
    auto handler = context_tool_call_handler(engine_);
    const BridgeGrant grant{.session_id = "s1",
                            .project_key = "pk",
                            .workspace_key = "wk",
                            .project_path = "/repo",
                            .workspace_path = "",
                            .agent_id = "claude_code"};
    auto outcome = testing::block_on(io_.executor(), handler(grant, *params));
    const auto* result = std::get_if<std::string>(&outcome);
    EXPECT_NE(result, nullptr);
    auto value = json::parse(result != nullptr ? *result : std::string("{}"));
    EXPECT_TRUE(value.has_value());
    const json::Value* structured = value->find("structuredContent");
    return structured != nullptr ? *structured : json::Value();
  }

  testing::IoThread io_;
  std::shared_ptr<testing::FakePromptContextEngine> engine_ = std::make_shared<testing::FakePromptContextEngine>();
};

TEST_F(ContextToolCallsTest, UnreadableArgumentsAreServedEmptyAndLeaveATrace) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  auto answer = call(R"({"name":" quillarbor_project_context_query ","arguments":{"task":"t","predictedPaths":null}})");
  EXPECT_EQ(*answer.find("status")->as_string(), "abstained");
  EXPECT_EQ(*answer.find("reason")->as_string(), "empty_task");
  EXPECT_TRUE(logs.contains(log::Level::kDebug, "query arguments unreadable"));

  answer = call(R"({"name":"mcp__quillarbor_project_context__quillarbor_project_context_report",)"
                R"("arguments":{"observations":[{"claim":"kept"},{"negativeKnowledge":"yes"}]}})");
  EXPECT_EQ(json::to_string(answer),
            R"({"status":"discarded","acceptedObservationIds":[],"discarded":[],"verifiedProofIds":[],)"
            R"("provisionalProofIds":[]})");
  EXPECT_TRUE(logs.contains(log::Level::kDebug, "report arguments unreadable"));

  answer = call(R"({"name":"quillarbor_project_context_report","arguments":{"observations":[{"claim":"kept"}]}})");
  EXPECT_EQ(*answer.find("status")->as_string(), "accepted");
}

TEST_F(ContextToolCallsTest, TheReportNeedsTheEngineAndAgentLearning) {
  const std::string report =
      R"({"name":"quillarbor_project_context_report","arguments":{"observations":[{"claim":"c"}]}})";
  engine_->config.agent_learning_enabled = false;
  EXPECT_EQ(*call(report).find("status")->as_string(), "disabled");
  engine_->config.agent_learning_enabled = true;
  engine_->shut_down = true;
  EXPECT_EQ(*call(report).find("status")->as_string(), "unavailable");
}

}  // namespace
}  // namespace qz::project_context
