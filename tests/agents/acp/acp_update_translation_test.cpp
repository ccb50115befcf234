#include "agents/acp/acp_update_translation.hpp"

#include <gmock/gmock.h>

#include "agents/acp/acp_update_readers.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class AcpUpdateTranslationTest : public ::testing::Test {
 protected:
  // The events of one notification as "{type} {json}" lines.
  std::vector<std::string> map(const std::string& params, bool ignore_mode = false) {
    std::vector<std::string> lines;
    for (const auto& event : map_session_update(state, agent, "s1", *json::parse(params), ignore_mode)) {
      lines.push_back(claude_code::frontend_event_json(event));
    }
    return lines;
  }
  AcpSharedState state = make_acp_session_state();
  AgentId agent = AgentId::kOpenCode;
};

TEST_F(AcpUpdateTranslationTest, TotalTokensComeFirstAndOnlyWhenNew) {
  state->lock()->known_context_window = 1000;
  auto events = map(R"({"_meta":{"totalTokens":12},"update":{"sessionUpdate":"usage_update","used":30,"size":400}})");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_THAT(events[0], HasSubstr(R"("input_tokens":12)"));
  EXPECT_THAT(events[0], HasSubstr(R"("model_context_window":1000)"));
  EXPECT_THAT(events[1], HasSubstr(R"("input_tokens":30)"));
  EXPECT_THAT(events[1], HasSubstr(R"("model_context_window":400)"));
  EXPECT_EQ(map(R"({"_meta":{"totalTokens":12},"update":{"sessionUpdate":"user_message_chunk"}})").size(), 0U);
  EXPECT_EQ(map(R"({"_meta":{"totalTokens":-3},"update":{"sessionUpdate":"user_message_chunk"}})").size(), 0U);
  // An ignored mode update is dropped whole, its usage too.
  EXPECT_EQ(map(R"({"_meta":{"totalTokens":13},"update":{"sessionUpdate":"current_mode_update","currentModeId":"x"}})",
                true)
                .size(),
            0U);
}

TEST_F(AcpUpdateTranslationTest, ChunksThinkingAndToolCallLifecycle) {
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"agent_message_chunk"}})"),
              ElementsAre(HasSubstr(R"("type":"text_delta","session_id":"s1","text":"")")));
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"tool_call","toolCallId":"t0","kind":"think"}})"),
              ElementsAre(HasSubstr(R"x("thinking":"(thinking)")x")));
  EXPECT_TRUE(state->lock()->turn->lock()->turn_tool_calls.empty());
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"tool_call_update","toolCallId":"t0","status":"completed"}})"),
              ElementsAre(HasSubstr(R"("type":"tool_result")")));

  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"tool_call","toolCallId":"t1","kind":"execute","title":"ls","rawInput":{"command":"ls"}}})"),
              ElementsAre(HasSubstr(
                  R"("tool_use_id":"t1","tool_name":"Bash","tool_input":{"title":"ls","kind":"execute","locations":null,"rawInput":{"command":"ls"}})")));
  // A cancelled plain call is progress and keeps its entry; completion ends it.
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"cancelled"}})"),
              ElementsAre(HasSubstr(R"("type":"tool_progress","session_id":"s1","tool_use_id":"t1","tool_name":"Bash")")));
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"failed","content":[{"type":"content","content":{"text":"boom"}}]}})"),
              ElementsAre(HasSubstr(R"("content":"boom","is_error":true)")));
  EXPECT_TRUE(state->lock()->turn->lock()->turn_tool_calls.empty());
  // Never announced: named from its own kind, no time elapsed.
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"tool_call_update","toolCallId":"t9","kind":"read","status":"in_progress"}})"),
              ElementsAre(HasSubstr(R"("tool_name":"Read","elapsed_seconds":0)")));
}

TEST_F(AcpUpdateTranslationTest, PlansUsageCommandsModesAndUnknownKinds) {
  const auto first = map(R"({"update":{"sessionUpdate":"plan","entries":[{"content":"a","status":"in_progress"},{"content":1}]}})");
  ASSERT_EQ(first.size(), 2U);
  EXPECT_THAT(first[0], HasSubstr(R"("tool_use_id":"acp-plan-1","tool_name":"TodoWrite","tool_input":{"todos":[{"content":"a","status":"in_progress","activeForm":"a"},{"content":"","status":"pending","activeForm":""}]})"));
  EXPECT_THAT(first[1], HasSubstr(R"("tool_use_id":"acp-plan-1")"));
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"plan"}})").front(), HasSubstr("acp-plan-2"));

  map(R"({"update":{"sessionUpdate":"usage_update","used":5,"size":9,"cost":{"amount":0.42,"currency":"Usd"}}})");
  map(R"({"update":{"sessionUpdate":"usage_update","used":6,"size":9,"cost":{"amount":-1,"currency":"USD"}}})");
  {
    const AcpSharedTurn turn = state->lock()->turn;
    auto t = turn->lock();
    EXPECT_EQ(t->cumulative_cost_usd, 0.42);
    ASSERT_TRUE(t->turn_usage_snapshot.has_value());
    EXPECT_EQ(t->turn_usage_snapshot->used, 6U);
    EXPECT_EQ(t->turn_usage_snapshot->cost_usd, std::nullopt);
  }

  map(R"({"update":{"sessionUpdate":"available_commands_update","availableCommands":[{"name":"init"}]}})");
  EXPECT_EQ(state->lock()->available_commands.size(), 1U);

  // The agent entering its plan mode moves currentModeId only; leaving plan
  // returns a plan session to normal.
  {
    auto s = state->lock();
    s->modes = *json::parse(R"({"currentModeId":"build","availableModes":[{"id":"build"},{"id":"plan"}]})");
    s->permission_mode = PermissionMode::kAuto;
  }
  map(R"({"update":{"sessionUpdate":"current_mode_update","currentModeId":"plan"}})");
  EXPECT_EQ(state->lock()->permission_mode, PermissionMode::kAuto);
  EXPECT_THAT(json::to_string(*state->lock()->modes), HasSubstr(R"("currentModeId":"plan")"));
  state->lock()->permission_mode = PermissionMode::kPlan;
  map(R"({"update":{"sessionUpdate":"current_mode_update","modeId":"build"}})");
  EXPECT_EQ(state->lock()->permission_mode, PermissionMode::kNormal);

  for (int i = 1; i <= 7; ++i) {
    const auto events = map(R"({"update":{"sessionUpdate":"brand_new"}})");
    EXPECT_EQ(events.size(), i == 6 ? 1U : 0U) << i;
  }
  state->lock()->unknown_update_count = 0xFFFFFFFFU;
  map(R"({})");
  EXPECT_EQ(state->lock()->unknown_update_count, 0xFFFFFFFFU);
}

TEST(AcpUpdateReadersTest, ResultTextCostAndExcerpt) {
  const auto diff = *json::parse(
      R"({"content":[{"type":"diff","path":"a.txt","newText":"n"},{"type":"other"},{"type":"content","content":{"text":"done"}}]})");
  EXPECT_EQ(tool_result_text(diff), "{\"file_path\":\"a.txt\",\"old_string\":null,\"new_string\":\"n\"}\ndone");
  EXPECT_EQ(tool_result_text(*json::parse(R"({"content":[],"rawOutput":{"output":""}})")), "");
  EXPECT_EQ(tool_result_text(*json::parse(R"({"content":[]})")), std::nullopt);

  EXPECT_EQ(read_usd_cost(*json::parse(R"({"amount":0,"currency":"usd"})")), 0.0);
  for (const char* cost : {R"({"amount":1,"currency":"EUR"})", R"({"amount":1,"currency":"usdx"})",
                           R"({"amount":"1","currency":"USD"})", R"({"amount":1})", "null"}) {
    EXPECT_EQ(read_usd_cost(*json::parse(cost)), std::nullopt) << cost;
  }

  // 299 ASCII bytes after the quote, then a 3-byte character over byte 300.
  const std::string text = std::string(298, 'a') + "\u20ac" + std::string(700, 'b');
  const std::string excerpt = json_excerpt(json::Value(text));
  EXPECT_EQ(excerpt, "\"" + std::string(298, 'a') + "\u2026");
  EXPECT_EQ(json_excerpt(json::Value("short")), "\"short\"");
}

}  // namespace
}  // namespace qz::agents::acp
