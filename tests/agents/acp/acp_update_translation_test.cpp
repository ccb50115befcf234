/*
 * Checks how session updates sent by an agent become frontend events, and what each one leaves
 * behind in the shared session state. The fixture parses a notification, runs it through
 * map_session_update and returns the events as text, so a test can send several updates in a row
 * and look at the state between them. Tool calls, plans, token usage, modes and child agents all
 * build on that state, so the order of updates within a test matters. The last test covers the
 * helpers that read result texts, costs and excerpts out of raw JSON.
 */
#include "agents/acp/acp_update_translation.hpp"

#include <gmock/gmock.h>

#include "agents/acp/acp_update_readers.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets a fresh session state, while calls to map within one test share it. `agent` may
// be changed between calls, as OpenCode and Grok differ in how child agents end.
class AcpUpdateTranslationTest : public ::testing::Test {
 protected:
  // The events of one notification as "{type} {json}" lines.
  std::vector<std::string> map(const std::string& params, bool ignore_mode = false) {
    std::vector<std::string> lines;
    // Only the events are kept here; the session mode that the mapping also returns is read by
    // mode_after further down. `params` has to be valid JSON.
    for (const auto& event : map_session_update(state, agent, "s1", *json::parse(params), ignore_mode).events) {
      lines.push_back(agents::frontend_event_json(event));
    }
    return lines;
  }
  AcpSharedState state = make_acp_session_state();
  AgentId agent = AgentId::kOpenCode;
};

TEST_F(AcpUpdateTranslationTest, TotalTokensComeFirstAndOnlyWhenNew) {
  state->lock()->known_context_window = 1000;
  // One notification gives two usage events: first the 12 from _meta with the session's known
  // window of 1000, then the update's own 30 with its own size of 400.
  auto events = map(R"({"_meta":{"totalTokens":12},"update":{"sessionUpdate":"usage_update","used":30,"size":400}})");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_THAT(events[0], HasSubstr(R"("input_tokens":12)"));
  EXPECT_THAT(events[0], HasSubstr(R"("model_context_window":1000)"));
  EXPECT_THAT(events[1], HasSubstr(R"("input_tokens":30)"));
  EXPECT_THAT(events[1], HasSubstr(R"("model_context_window":400)"));
  // This update kind gives no event of its own, so 0 shows that the repeated total of 12 was not
  // reported again, and below that a negative total is not reported either.
  EXPECT_EQ(map(R"({"_meta":{"totalTokens":12},"update":{"sessionUpdate":"user_message_chunk"}})").size(), 0U);
  EXPECT_EQ(map(R"({"_meta":{"totalTokens":-3},"update":{"sessionUpdate":"user_message_chunk"}})").size(), 0U);
  // An ignored mode update is dropped whole, its usage too.
  EXPECT_EQ(map(R"({"_meta":{"totalTokens":13},"update":{"sessionUpdate":"current_mode_update","currentModeId":"x"}})",
                true)
                .size(),
            0U);
}

TEST_F(AcpUpdateTranslationTest, ChunksThinkingAndToolCallLifecycle) {
  // A chunk without content still gives a delta, with empty text.
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"agent_message_chunk"}})"),
              ElementsAre(HasSubstr(R"("type":"text_delta","session_id":"s1","text":"")")));
  // A "think" call is shown as thinking, with a placeholder when it brings no text. It is not
  // entered among the turn's tool calls, yet its completion below still gives a tool result.
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"tool_call","toolCallId":"t0","kind":"think"}})"),
              ElementsAre(HasSubstr(R"x("thinking":"(thinking)")x")));
  EXPECT_TRUE(state->lock()->turn->lock()->turn_tool_calls.empty());
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"tool_call_update","toolCallId":"t0","status":"completed"}})"),
              ElementsAre(HasSubstr(R"("type":"tool_result")")));

  // The kind "execute" gives the name Bash. A field that the agent left out, here the locations,
  // appears in the input as null instead of being dropped.
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"tool_call","toolCallId":"t1","kind":"execute","title":"ls","rawInput":{"command":"ls"}}})"),
              ElementsAre(HasSubstr(
                  R"("tool_use_id":"t1","tool_name":"Bash","tool_input":{"title":"ls","kind":"execute","locations":null,"rawInput":{"command":"ls"}})")));
  // A cancelled plain call is progress and keeps its entry; completion ends it.
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"cancelled"}})"),
              ElementsAre(HasSubstr(R"("type":"tool_progress","session_id":"s1","tool_use_id":"t1","tool_name":"Bash")")));
  // The cancelled update before this one left the entry in place; "failed" ends the call, takes
  // the text from the content list and removes the entry.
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
  // The number in the id grows with each plan, even an empty one, so two plans of a session do not
  // share an id.
  EXPECT_THAT(map(R"({"update":{"sessionUpdate":"plan"}})").front(), HasSubstr("acp-plan-2"));

  // The currency is matched without regard to case, so "Usd" counts.
  map(R"({"update":{"sessionUpdate":"usage_update","used":5,"size":9,"cost":{"amount":0.42,"currency":"Usd"}}})");
  // A negative amount is no cost. The snapshot is replaced as a whole and so has no cost, while
  // the running cost keeps the 0.42 from the update before.
  map(R"({"update":{"sessionUpdate":"usage_update","used":6,"size":9,"cost":{"amount":-1,"currency":"USD"}}})");
  {
    // The handle is copied out in a statement of its own, so the session's guard is gone before
    // the turn's guard is taken. The block then ends that guard before the next update is mapped.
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
    // The block gives the guard back before the updates below are mapped against the same state.
    auto s = state->lock();
    s->modes = *json::parse(R"({"currentModeId":"build","availableModes":[{"id":"build"},{"id":"plan"}]})");
    s->permission_mode = PermissionMode::kAuto;
  }
  // Returns the session mode that an update asks for, or nullopt when it asks for none; the events
  // are dropped.
  const auto mode_after = [&](const char* params) {
    return map_session_update(state, agent, "s1", *json::parse(params), false).session_mode;
  };
  EXPECT_EQ(mode_after(R"({"update":{"sessionUpdate":"current_mode_update","currentModeId":"plan"}})"), std::nullopt);
  EXPECT_EQ(state->lock()->permission_mode, PermissionMode::kAuto);
  EXPECT_THAT(json::to_string(*state->lock()->modes), HasSubstr(R"("currentModeId":"plan")"));
  // Leaving the agent's plan mode reports the session's own mode. It was kAuto all along, so it
  // stays kAuto; only a session in kPlan falls back to kNormal, as the next case shows.
  EXPECT_EQ(mode_after(R"({"update":{"sessionUpdate":"current_mode_update","currentModeId":"build"}})"),
            PermissionMode::kAuto);
  state->lock()->permission_mode = PermissionMode::kPlan;
  // Here currentModeId is missing altogether, so modeId is read in its place.
  EXPECT_EQ(mode_after(R"({"update":{"sessionUpdate":"current_mode_update","modeId":"build"}})"),
            PermissionMode::kNormal);
  EXPECT_EQ(state->lock()->permission_mode, PermissionMode::kNormal);
  // A session without a mode is treated as normal once the agent reports a mode other than plan.
  state->lock()->permission_mode.reset();
  EXPECT_EQ(mode_after(R"({"update":{"sessionUpdate":"current_mode_update","currentModeId":"build"}})"),
            PermissionMode::kNormal);
  EXPECT_EQ(mode_after(R"({"update":{"sessionUpdate":"current_mode_update","currentModeId":""}})"), std::nullopt);
  // An empty `currentModeId` names no mode, even beside a `modeId`; one that
  // is not text gives way to `modeId`.
  state->lock()->permission_mode = PermissionMode::kPlan;
  EXPECT_EQ(mode_after(R"({"update":{"sessionUpdate":"current_mode_update","currentModeId":"","modeId":"build"}})"),
            std::nullopt);
  EXPECT_EQ(state->lock()->permission_mode, PermissionMode::kPlan);
  EXPECT_EQ(mode_after(R"({"update":{"sessionUpdate":"current_mode_update","currentModeId":7,"modeId":"build"}})"),
            PermissionMode::kNormal);

  // Unknown kinds are passed over in silence except for the sixth, which gives one event. The
  // seventh is silent again, so an agent that keeps sending them does not flood the frontend.
  for (int i = 1; i <= 7; ++i) {
    const auto events = map(R"({"update":{"sessionUpdate":"brand_new"}})");
    EXPECT_EQ(events.size(), i == 6 ? 1U : 0U) << i;
  }
  // The counter stops at its largest value. Wrapping round to 0 would let the count reach six
  // again and repeat the notice.
  state->lock()->unknown_update_count = 0xFFFFFFFFU;
  map(R"({})");
  EXPECT_EQ(state->lock()->unknown_update_count, 0xFFFFFFFFU);
}

// A task tool call starts a child agent beside the tool: the tool input
// carries the child's label, type and background flag, and the child is
// recorded in launch order.
TEST_F(AcpUpdateTranslationTest, TaskToolCallStartsAChildAgent) {
  // The kind here is only "other"; it is the subagent_type in rawInput that marks the call as a
  // child agent. The tool call comes first, so the child's event can refer to its id.
  const auto started = map(
      R"({"_meta":{"promptId":"p1"},"update":{"sessionUpdate":"tool_call","toolCallId":"a1","title":"Survey","kind":"other","rawInput":{"subagent_type":"explore","prompt":"look","model":"m1"}}})");
  ASSERT_EQ(started.size(), 2U);
  EXPECT_THAT(started[0], HasSubstr(
      R"("tool_use_id":"a1","tool_name":"Agent","tool_input":{"title":"Survey","kind":"other","locations":null,"rawInput":{"subagent_type":"explore","prompt":"look","model":"m1"},"description":"Survey","subagent_type":"explore","run_in_background":false})"));
  EXPECT_THAT(started[1], HasSubstr(
      R"("type":"subagent_started","session_id":"s1","tool_use_id":"a1","description":"Survey","subagent_type":"explore","model":"m1")"));
  // A subagent_type alone is enough to record a child. This is the second one launched, and its
  // spawn_seq is 1 because the count starts at 0.
  map(R"({"update":{"sessionUpdate":"tool_call","toolCallId":"a2","rawInput":{"subagent_type":"explore"}}})");
  const AcpSharedChildAgents children = state->lock()->child_agents;
  auto c = children->lock();
  EXPECT_EQ(c->records.at("a1").prompt_id, "p1");
  EXPECT_EQ(c->records.at("a2").spawn_seq, 1U);
  EXPECT_EQ(state->lock()->turn->lock()->turn_tool_calls.at("a1").tool_name, "Agent");
}

// The updates of a child agent's tool call, for OpenCode and Grok: progress,
// completion here, completion left to Grok's own notifications, and the end
// of a call whose child Grok already finished.
TEST_F(AcpUpdateTranslationTest, ChildAgentCallUpdates) {
  // One update to a call that already started a child. `update` is the inner part of the JSON
  // object, and `events` holds one substring for each expected event, in order.
  struct Case {
    const char* name;
    AgentId agent;
    bool linked;          // Grok's notifications already named the child
    bool finished_early;  // ... and completed it
    const char* update;
    std::vector<std::string> events;
    bool record_kept;
  };
  // For OpenCode a terminal status closes both the tool call and the child. For Grok a
  // "completed", or any end after the child is linked, gives no event and keeps the record for the
  // notifications, while a failure before the link closes both here, as nothing has named the
  // child yet.
  const Case cases[] = {
      {"progress with a title", AgentId::kOpenCode, false, false, R"("status":"in_progress","title":"Reading")",
       {R"("type":"tool_progress","session_id":"s1","tool_use_id":"a1","tool_name":"Agent")",
        R"("type":"subagent_progress","session_id":"s1","tool_use_id":"a1","tool_count":null,"token_count":null,"current_activity":"Reading")"},
       true},
      {"progress without a title", AgentId::kGrok, true, false, R"("status":"pending")",
       {R"("tool_name":"Agent")", R"("current_activity":"Survey")"}, true},
      {"completed", AgentId::kOpenCode, false, false,
       R"("status":"completed","rawOutput":{"output":"found","metadata":{"model":{"modelID":"m","providerID":"p"}}})",
       {R"("type":"tool_result","session_id":"s1","tool_use_id":"a1","content":"found","is_error":false)",
        R"("type":"subagent_complete","session_id":"s1","tool_use_id":"a1","tool_count":null,"token_count":null,"model":"p/m","status":"done")"},
       false},
      {"cancelled", AgentId::kOpenCode, false, false, R"("status":"cancelled")",
       {R"("is_error":true)", R"("model":"m1","status":"interrupted")"}, false},
      {"failed", AgentId::kOpenCode, true, false, R"("status":"failed")",
       {R"("is_error":true)", R"("status":"error")"}, false},
      {"grok completed: left to its notifications", AgentId::kGrok, false, false, R"("status":"completed")", {},
       true},
      {"grok failed before any link", AgentId::kGrok, false, false, R"("status":"failed")",
       {R"("is_error":true)", R"("status":"error")"}, false},
      {"grok cancelled once linked", AgentId::kGrok, true, false, R"("status":"cancelled")", {}, true},
      {"grok child already finished", AgentId::kGrok, true, true, R"("status":"failed")", {}, false},
      // Grok's notifications completed the child: the running call is a plain one.
      {"grok child finished, call still running", AgentId::kGrok, true, true, R"("status":"in_progress")",
       {R"("type":"tool_progress")"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a new state, so records and early-finished marks of the case before
    // cannot leak in.
    state = make_acp_session_state();
    agent = c.agent;
    map(R"({"update":{"sessionUpdate":"tool_call","toolCallId":"a1","title":"Survey","rawInput":{"subagent_type":"explore","model":"m1"}}})");
    const AcpSharedChildAgents children = state->lock()->child_agents;
    // Stands in for the notification that links the call to a child: a set subagent_id is what
    // makes the record linked.
    if (c.linked) children->lock()->records.at("a1").subagent_id = "sub-1";
    if (c.finished_early) {
      // The record is taken out and its id kept in finished_early, so that a late update of the
      // same call can be told from one for an unknown call. The guard ends with this block, before
      // the update is mapped.
      auto registry = children->lock();
      (void)registry->take("a1");
      registry->finished_early.insert("a1");
    }
    // The opening part names the call and leaves the object open; the case's text and the closing
    // braces complete it.
    const auto events = map(std::string(R"({"update":{"sessionUpdate":"tool_call_update","toolCallId":"a1",)") +
                            c.update + "}}");
    // Has to stop the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(events.size(), c.events.size());
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_THAT(events[i], HasSubstr(c.events[i]));
    auto registry = children->lock();
    EXPECT_EQ(registry->records.contains("a1"), c.record_kept);
    // Holds for the Grok "completed" case only: the kept record remembers that the tool call is
    // over while the child's own end is still awaited.
    if (c.record_kept && std::string_view(c.update).find("\"completed\"") != std::string_view::npos) {
      EXPECT_TRUE(registry->records.at("a1").tool_call_completed);
    }
    // Only "in_progress" and "pending" leave a call running; each other status in the table ends
    // it.
    const bool terminal = std::string_view(c.update).find("in_progress") == std::string_view::npos &&
                          std::string_view(c.update).find("pending") == std::string_view::npos;
    // A terminal update takes the call out of the early-finished set.
    if (c.finished_early) {
      // For example, "failed" removes a1 from the set, while "in_progress" leaves it there for the
      // end still to come.
      EXPECT_EQ(registry->finished_early.contains("a1"), !terminal);
    }
  }
}

TEST(AcpUpdateReadersTest, ResultTextCostAndExcerpt) {
  // A diff becomes one line of JSON, with null for the old text it lacks, an entry of unknown type
  // is skipped, and the parts are joined by a line break.
  const auto diff = *json::parse(
      R"({"content":[{"type":"diff","path":"a.txt","newText":"n"},{"type":"other"},{"type":"content","content":{"text":"done"}}]})");
  EXPECT_EQ(tool_result_text(diff), "{\"file_path\":\"a.txt\",\"old_string\":null,\"new_string\":\"n\"}\ndone");
  // With no content entries the raw output is used. Empty output is still a result text, unlike
  // the next case, where there is no output at all and nullopt says so.
  EXPECT_EQ(tool_result_text(*json::parse(R"({"content":[],"rawOutput":{"output":""}})")), "");
  EXPECT_EQ(tool_result_text(*json::parse(R"({"content":[]})")), std::nullopt);

  // Zero is a valid cost and differs from having none.
  EXPECT_EQ(read_usd_cost(*json::parse(R"({"amount":0,"currency":"usd"})")), 0.0);
  // The currency has to be USD as a whole word and the amount a number; a missing currency is not
  // taken for dollars.
  for (const char* cost : {R"({"amount":1,"currency":"EUR"})", R"({"amount":1,"currency":"usdx"})",
                           R"({"amount":"1","currency":"USD"})", R"({"amount":1})", "null"}) {
    EXPECT_EQ(read_usd_cost(*json::parse(cost)), std::nullopt) << cost;
  }

  // 299 ASCII bytes after the quote, then a 3-byte character over byte 300.
  const std::string text = std::string(298, 'a') + "\u20ac" + std::string(700, 'b');
  // The quote and 298 letters fill 299 bytes, and the next character needs bytes 300 to 302. It is
  // dropped whole, as a cut inside it would leave broken UTF-8, and the ellipsis takes the place
  // of the closing quote.
  const std::string excerpt = json_excerpt(json::Value(text));
  EXPECT_EQ(excerpt, "\"" + std::string(298, 'a') + "\u2026");
  EXPECT_EQ(json_excerpt(json::Value("short")), "\"short\"");
}

}  // namespace
}  // namespace qz::agents::acp
