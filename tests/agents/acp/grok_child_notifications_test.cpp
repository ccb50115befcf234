/*
 * Feeds spawned, progress and finished notifications of Grok children to
 * map_grok_child_notification and checks both the frontend events and the bookkeeping left behind.
 * The launching tool calls go through map_session_update on the same shared state, and a
 * notification yields events only once it can be tied to such a call. The tests differ in order:
 * the child finishes before its call ends, after it, or cannot be tied to a call.
 */
#include "agents/acp/grok_child_notifications.hpp"

#include <gmock/gmock.h>

#include "agents/acp/acp_update_translation.hpp"
#include "core/json/parse.hpp"
#include "core/log/capture_logs.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Both translators work on the one `state` and on session "g1", so what a tool call records is
// there for the notification that follows. GoogleTest builds a new fixture per test, so links and
// captured logs do not carry over.
class GrokChildNotificationsTest : public ::testing::Test {
 protected:
  // The events of one Grok notification as JSON lines.
  std::vector<std::string> notify(const std::string& params) {
    std::vector<std::string> lines;
    for (const auto& event : map_grok_child_notification(state, "g1", *json::parse(params))) {
      lines.push_back(agents::frontend_event_json(event));
    }
    return lines;
  }
  // A task tool call of the Grok session launching a child.
  void spawn_call(const std::string& id, const std::string& prompt_id, const std::string& description) {
    // The arguments are spliced into the JSON unescaped, so they must hold no quotes or
    // backslashes.
    const auto outcome = map_session_update(
        state, AgentId::kGrok, "g1",
        *json::parse(R"({"_meta":{"promptId":")" + prompt_id + R"("},"update":{"sessionUpdate":"tool_call","toolCallId":")" +
                     id + R"(","rawInput":{"subagent_type":"explore","description":")" + description + R"("}}})"),
        false);
    // A fatal assertion needs a void function and leaves only this helper; the calling test runs
    // on.
    ASSERT_EQ(outcome.events.size(), 2U);
  }
  std::vector<std::string> end_call(const std::string& id, const std::string& status) {
    std::vector<std::string> lines;
    const auto outcome = map_session_update(
        state, AgentId::kGrok, "g1",
        *json::parse(R"({"update":{"sessionUpdate":"tool_call_update","toolCallId":")" + id + R"(","status":")" +
                     status + R"("}})"),
        false);
    for (const auto& event : outcome.events) lines.push_back(agents::frontend_event_json(event));
    return lines;
  }
  // Returns a copy taken while both locks are held, so it does not follow later changes; call it
  // again after each step.
  AcpChildAgents children() { return *state->lock()->child_agents->lock(); }

  log::testing::CaptureLogs logs{log::Level::kWarn};
  AcpSharedState state = make_acp_session_state();
};

// A child is tied to its call by the prompt id, reports progress through
// either identifier, finishes before its call ends (the call's end is then
// silent), and is unknown afterwards.
TEST_F(GrokChildNotificationsTest, ChildLifecycleBeforeItsCallEnds) {
  // Two open calls make the match meaningful: parentPromptId "p2" has to select "a2". The event
  // takes its description and type from that call, its model from the notification, and its
  // session "g1" from the caller rather than the "x" in the params.
  spawn_call("a1", "p1", "Survey");
  spawn_call("a2", "p2", "Other");
  EXPECT_THAT(
      notify(R"({"sessionId":"x","update":{"sessionUpdate":"subagent_spawned","subagentId":"sub-1","childSessionId":"child-1","parentPromptId":"p2","model":"grok-fast"}})"),
      ElementsAre(HasSubstr(
          R"("type":"subagent_started","session_id":"g1","tool_use_id":"a2","description":"Other","subagent_type":"explore","model":"grok-fast")")));
  // Each identifier gets its own link, so later notifications may carry either one.
  EXPECT_EQ(children().links, (std::map<std::string, std::string>{{"child-1", "a2"}, {"sub-1", "a2"}}));

  // 5000000000 does not fit 32 bits and is clamped to 4294967295; wrapping would have given
  // 705032704.
  const auto progress = notify(
      R"({"update":{"sessionUpdate":"subagent_progress","childSessionId":"child-1","toolCallCount":5000000000,"tokens_used":12,"tools_used":["read_file"]}})");
  ASSERT_EQ(progress.size(), 2U);
  EXPECT_THAT(progress[0], HasSubstr(R"("type":"tool_progress","session_id":"g1","tool_use_id":"a2","tool_name":"Agent")"));
  EXPECT_THAT(progress[1], HasSubstr(
      R"("type":"subagent_progress","session_id":"g1","tool_use_id":"a2","tool_count":4294967295,"token_count":12,"current_activity":"Using Read")"));
  // Absent counters become null instead of repeating the earlier values, and the activity falls
  // back to the call's description.
  EXPECT_THAT(notify(R"({"update":{"sessionUpdate":"subagent_progress","subagent_id":"sub-1"}})")[1],
              HasSubstr(R"("tool_count":null,"token_count":null,"current_activity":"Other")"));

  // Without an output the text is built from the status, and the model is the one remembered from
  // the spawn.
  EXPECT_THAT(notify(R"({"update":{"sessionUpdate":"subagent_finished","subagent_id":"sub-1","status":"canceled","tool_calls":3}})"),
              ElementsAre(HasSubstr(R"("tool_use_id":"a2","content":"Grok sub-agent finished with status canceled.","is_error":true)"),
                          HasSubstr(R"("tool_use_id":"a2","tool_count":3,"token_count":null,"model":"grok-fast","status":"interrupted")")));
  EXPECT_TRUE(children().links.empty());
  // This marker is what lets the later end of the call stay silent; that end then removes it.
  EXPECT_TRUE(children().finished_early.contains("a2"));
  EXPECT_FALSE(state->lock()->turn->lock()->turn_tool_calls.contains("a2"));

  EXPECT_THAT(end_call("a2", "completed"), IsEmpty());
  EXPECT_FALSE(children().finished_early.contains("a2"));
  EXPECT_THAT(notify(R"({"update":{"sessionUpdate":"subagent_progress","subagent_id":"sub-1"}})"), IsEmpty());
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[acp g1] ignored progress for an uncorrelated grok child"));
  // The whole lifecycle of "a2" must leave the other call's record alone.
  EXPECT_TRUE(children().records.contains("a1"));
}

// The call ended first (its completion left to Grok): the finish completes the
// child once and leaves nothing behind. The update may stand under
// `notification` or in params, its kind under `type`.
TEST_F(GrokChildNotificationsTest, ChildFinishingAfterItsCall) {
  spawn_call("a1", "p1", "Survey");
  EXPECT_THAT(end_call("a1", "completed"), IsEmpty());
  // No parentPromptId is given, yet the child is tied to "a1", the only call launched here.
  EXPECT_THAT(notify(R"({"notification":{"type":"subagent_spawned","subagent_id":"s","child_session_id":"s"}})"),
              ElementsAre(HasSubstr(R"("tool_use_id":"a1","description":"Survey")")));
  // Both identifiers are "s", so they share one link.
  EXPECT_EQ(children().links.size(), 1U);
  // Here the finish supplies the model, since the spawn named none, and its output replaces the
  // generated text.
  EXPECT_THAT(notify(R"({"kind":"subagent_finished","subagentId":"s","status":"success","output":"all good","model":"g2"})"),
              ElementsAre(HasSubstr(R"("content":"all good","is_error":false)"),
                          HasSubstr(R"("model":"g2","status":"done")")));
  EXPECT_TRUE(children().records.empty());
  // The call has already ended, so a marker set now would have no call end left to remove it.
  EXPECT_TRUE(children().finished_early.empty());
}

TEST_F(GrokChildNotificationsTest, NotificationsThatCannotBeTiedToACall) {
  // This runs before any call is launched, because a lone call could be matched even without a
  // prompt id.
  EXPECT_THAT(notify(R"({"update":{"sessionUpdate":"subagent_spawned","subagentId":"q"}})"), IsEmpty());
  EXPECT_TRUE(logs.contains(log::Level::kWarn,
                            R"([acp g1] could not correlate grok child Some("q")/None to a spawn tool call)"));
  // An empty identifier counts as omitted, which gives a different warning from an unknown one.
  EXPECT_THAT(notify(R"({"update":{"sessionUpdate":"subagent_spawned","subagentId":""}})"), IsEmpty());
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[acp g1] grok subagent_spawned omitted both lifecycle identifiers"));
  EXPECT_THAT(notify(R"({"update":{"sessionUpdate":"subagent_finished","subagentId":"q"}})"), IsEmpty());
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[acp g1] ignored completion for an uncorrelated grok child"));

  spawn_call("a1", "p1", "Survey");
  spawn_call("a2", "p2", "Other");
  ASSERT_EQ(notify(R"({"update":{"sessionUpdate":"subagent_spawned","subagentId":"x","parentPromptId":"p1"}})").size(), 1U);
  ASSERT_EQ(notify(R"({"update":{"sessionUpdate":"subagent_spawned","subagentId":"y","parentPromptId":"p2"}})").size(), 1U);
  // "x" belongs to "a1" and "y" to "a2", so the notification is refused instead of one of them
  // being preferred.
  EXPECT_THAT(notify(R"({"update":{"sessionUpdate":"subagent_spawned","subagentId":"x","childSessionId":"y"}})"), IsEmpty());
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[acp g1] grok child identifiers disagree about their spawn tool"));
  // A non-string kind ends the handling even when `type` is text.
  EXPECT_THAT(notify(R"({"update":{"sessionUpdate":3,"type":"subagent_progress","subagentId":"x"}})"), IsEmpty());
  // Three warnings come from the untied notifications and one from the disagreement; the
  // non-string kind adds none.
  EXPECT_EQ(logs.records().size(), 4U);
}

}  // namespace
}  // namespace qz::agents::acp
