#include "agents/acp/opencode_turn_outcome.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "agents/acp/opencode_orchestration_progress.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "support/recorded_events.hpp"

namespace qz::agents::acp {
namespace {

// The outcome as text: "continue", "finished" or "failed: {message}".
std::string apply(OpenCodeTurnState& state, std::string_view event) {
  const auto outcome = apply_turn_event(state, *json::parse(event));
  if (std::holds_alternative<opencode_turn::Continue>(outcome)) return "continue";
  if (std::holds_alternative<opencode_turn::Finished>(outcome)) return "finished";
  return "failed: " + std::get<opencode_turn::Failed>(outcome).message;
}

TEST(OpenCodeTurnOutcomeTest, CompleteTextReplacesDeltasAndLaterDeltasAppend) {
  OpenCodeTurnState state;
  EXPECT_EQ(apply(state, R"({"type":"text_delta","text":"Hel"})"), "continue");
  EXPECT_EQ(apply(state, R"({"type":"text_delta","text":"lo"})"), "continue");
  EXPECT_EQ(apply(state, R"({"type":"text_delta","text":7})"), "continue");
  EXPECT_EQ(state.output, "Hello");
  EXPECT_EQ(apply(state, R"({"type":"text_complete","full_text":"Hello, world"})"), "continue");
  EXPECT_EQ(apply(state, R"({"type":"text_complete","full_text":null})"), "continue");
  EXPECT_EQ(apply(state, R"({"type":"text_delta","text":"!"})"), "continue");
  EXPECT_EQ(state.output, "Hello, world!");
  for (const char* other : {R"({"type":"tool_use_start","tool_name":"Bash"})", R"({"type":"thinking_delta"})",
                            R"({"type":"Turn_Complete"})", R"({"type":3})", R"({"text":"x"})", "[1]", "\"text_delta\""}) {
    EXPECT_EQ(apply(state, other), "continue") << other;
  }
  EXPECT_EQ(state.output, "Hello, world!");
  EXPECT_EQ(state.cost_usd, 0);
}

TEST(OpenCodeTurnOutcomeTest, TurnCompleteRecordsCostAndTokensBeforeItsVerdict) {
  OpenCodeTurnState state;
  EXPECT_EQ(apply(state, R"({"type":"turn_complete","cost_usd":2,"usage":{"input_tokens":10,"output_tokens":4}})"),
            "finished");
  EXPECT_EQ(state.cost_usd, 2.0);
  EXPECT_EQ(state.input_tokens, 10u);
  EXPECT_EQ(state.output_tokens, 4u);
  // No usage keeps the counts; a string cost records 0.
  EXPECT_EQ(apply(state, R"({"type":"turn_complete","cost_usd":"1.5","stop_reason":"end_turn"})"), "finished");
  EXPECT_EQ(state.cost_usd, 0.0);
  EXPECT_EQ(state.input_tokens, 10u);
  // A failing stop still records; bad counts become 0.
  EXPECT_EQ(apply(state, R"({"type":"turn_complete","cost_usd":0.25,"stop_reason":"End_Turn",)"
                         R"("usage":{"output_tokens":-3}})"),
            "failed: OpenCode orchestration stopped before successful completion (End_Turn).");
  EXPECT_EQ(state.cost_usd, 0.25);
  EXPECT_EQ(state.input_tokens, 0u);
  EXPECT_EQ(state.output_tokens, 0u);
  EXPECT_EQ(apply(state, R"({"type":"turn_complete","stop_reason":42,"usage":{"input_tokens":1.5,"output_tokens":6}})"),
            "finished");
  EXPECT_EQ(state.input_tokens, 0u);
  EXPECT_EQ(state.output_tokens, 6u);
}

TEST(OpenCodeTurnOutcomeTest, ProcessEndsFailTheTurnWithoutChangingIt) {
  OpenCodeTurnState state;
  state.output = "kept";
  EXPECT_EQ(apply(state, R"({"type":"process_error","error":"agent crashed"})"), "failed: agent crashed");
  EXPECT_EQ(apply(state, R"({"type":"process_error","error":{"code":1}})"), "failed: OpenCode ACP session failed.");
  EXPECT_EQ(apply(state, R"({"type":"process_exited","exit_code":1})"),
            "failed: OpenCode ACP session exited before completing the handover turn.");
  EXPECT_EQ(state.output, "kept");
}

TEST(OpenCodeOrchestrationProgressTest, TellsEachChatEventKind) {
  struct Case {
    const char* event;
    std::optional<std::string> expected;  // "eventType: message", none: no progress
  };
  const std::vector<Case> cases = {
      {R"({"type":"text_delta","text":"Hi"})", "text: Hi"},
      {R"({"type":"text_delta","text":""})", std::nullopt},
      {R"({"type":"text_delta"})", std::nullopt},
      {R"({"type":"text_complete","full_text":"x"})", "text: OpenCode completed its response."},
      {R"({"type":"thinking_delta","thinking":"hmm"})", "thinking: hmm"},
      {R"({"type":"thinking_delta","thinking":5})", std::nullopt},
      {R"({"type":"thinking_complete"})", "thinking: OpenCode finished analyzing the current step."},
      {R"({"type":"tool_use_start","tool_name":"Bash"})", "tool: OpenCode started Bash."},
      {R"({"type":"tool_use_start"})", "tool: OpenCode started tool."},
      {R"({"type":"tool_progress","tool_name":"Read","content_delta":"50%"})", "tool: 50%"},
      {R"({"type":"tool_progress","tool_name":"Read","content_delta":""})", "tool: OpenCode is running Read."},
      {R"({"type":"tool_result","is_error":true})", "tool: An OpenCode tool action failed."},
      {R"({"type":"tool_result","is_error":"true"})", "tool: OpenCode completed a tool action."},
      {R"({"type":"turn_complete"})", "finished: OpenCode orchestration finished (end_turn)."},
      {R"({"type":"turn_complete","stop_reason":"max_tokens"})", "finished: OpenCode orchestration finished (max_tokens)."},
      {R"({"type":"process_error","error":"boom"})", "finished: boom"},
      {R"({"type":"process_error"})", "finished: OpenCode ACP session failed."},
      {R"({"type":"process_exited"})", "finished: OpenCode ACP session exited before completing the orchestration."},
      {R"({"type":"usage_update"})", std::nullopt},
      {R"({"kind":"text_delta","text":"Hi"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto progress = progress_for_event("run-1", "s1", 0, *json::parse(c.event));
    if (!c.expected) {
      EXPECT_FALSE(progress.has_value()) << c.event;
      continue;
    }
    ASSERT_TRUE(progress.has_value()) << c.event;
    EXPECT_EQ(progress->event_type + ": " + progress->message, *c.expected) << c.event;
  }
  auto costed = progress_for_event("run-1", "s1", 0.5, *json::parse(R"({"type":"text_delta","text":"a"})"));
  EXPECT_EQ(json::encode_text(*costed),
            R"({"runId":"run-1","eventType":"text","message":"a","sessionId":"s1","costUsd":0.5})");
  auto free = progress_for_event("run-1", "s1", 0, *json::parse(R"({"type":"text_delta","text":"a"})"));
  EXPECT_EQ(free->cost_usd, std::nullopt);
}

TEST(OpenCodeOrchestrationProgressTest, RacingEndsEmitOneFinished) {
  shell::ApplicationHandle app;
  auto events = std::make_shared<qz::testing::RecordedEvents>();
  app.set_event_sink(events);
  std::atomic<bool> end_reported{false};
  std::atomic<int> emitted{0};
  std::vector<std::thread> ends;
  for (int i = 0; i < 3; ++i) {
    ends.emplace_back([&, i] {
      const OpenCodeOrchestrationProgress finished{"run-1", "finished", "end " + std::to_string(i), "s1", std::nullopt};
      if (emit_finished_once(end_reported, app, finished)) ++emitted;
    });
  }
  for (auto& end : ends) end.join();
  EXPECT_EQ(emitted.load(), 1);
  EXPECT_EQ(events->payloads_of("opencode-orchestration-progress").size(), 1u);
  EXPECT_FALSE(emit_finished_once(end_reported, app, {"run-1", "finished", "late", "s1", std::nullopt}));
}

}  // namespace
}  // namespace qz::agents::acp
