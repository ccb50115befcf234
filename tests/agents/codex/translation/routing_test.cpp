// Thread routing, thread notifications and the streaming deltas.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/codex/translation/translation_harness.hpp"

namespace qz::agents::codex::testing {
namespace {

using ::testing::ElementsAreArray;

// Makes "own" the session's own thread, so the expected list of a case that feeds it begins with
// the cli_session_id event. Cases that leave it out run while the own thread is unknown, and then
// a delta naming the thread "whoever" still gives its text.
constexpr Notification kOwnStarted{"thread/started", R"({"thread":{"id":"own"}})"};

// One row of the table. The events of all its notifications are joined into one list, so a
// notification that must stay silent shows only by adding nothing to `expected`.
struct RoutingCase {
  const char* name;
  // Lets a child thread's fileChange items through and nothing else of that thread:
  // ChildThreadGivesNothing sets it to true, and the child's delta, command and turn end still
  // give no event.
  bool allow_child_file_changes;
  // The views point at string literals, which live as long as the program; text built at run time
  // would have to outlive the table.
  std::vector<Notification> notifications;
  // Compared as text after compact_event, so key order and number format count: elapsedSeconds 2
  // must come out as 2.0.
  std::vector<std::string> expected;
};

// Holds nothing: the harness is built in the test body, so thread ids and in-flight items cannot
// pass from one case to the next.
class CodexRoutingTest : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(CodexRoutingTest, GivesTheExpectedEvents) {
  const RoutingCase& c = GetParam();
  TranslationHarness harness;
  harness.allow_child_file_changes = c.allow_child_file_changes;
  // Needs the same events in the same order and number. The empty list of
  // UnhandledMethodsGiveNothing therefore demands that no event comes at all, not even for
  // "Item/Started", since method names are case-sensitive.
  EXPECT_THAT(run_notifications(harness, c.notifications), ElementsAreArray(c.expected));
}

// ChildThreadStatusLifecycle depends on remembered state: two idle reports give one
// subagent_complete, the active reports after them give a second subagent_started and two progress
// events, and systemError completes the child with status "error". Statuses of the own thread or
// of an unannounced one give nothing. In EmptyAndMistypedDeltas an empty message delta is dropped,
// but an empty command output still gives tool_progress, without content_delta.
const RoutingCase kRoutingCases[] = {
    {"NoThreadIdIsTheOwnThread", false,
     {kOwnStarted, {"item/agentMessage/delta", R"({"delta":"a"})"},
      {"item/agentMessage/delta", R"({"threadId":7,"delta":"b"})"}},
     {R"({"type":"cli_session_id","cli_session_id":"own"})", R"({"type":"text_delta","text":"a"})",
      R"({"type":"text_delta","text":"b"})"}},
    {"AnyThreadBeforeTheOwnIsKnown", false,
     {{"item/agentMessage/delta", R"({"threadId":"whoever","delta":"x"})"}},
     {R"({"type":"text_delta","text":"x"})"}},
    {"ChildThreadGivesNothing", true,
     {kOwnStarted, {"item/agentMessage/delta", R"({"threadId":"child","delta":"x"})"},
      {"item/started", R"({"threadId":"child","item":{"type":"commandExecution","id":"c1","command":"ls"}})"},
      {"turn/completed", R"({"threadId":"child","turn":{"status":"completed"}})"}},
     {R"({"type":"cli_session_id","cli_session_id":"own"})"}},
    {"ChildFileChangeWhenAllowed", true,
     {kOwnStarted,
      {"item/started", R"({"threadId":"child","item":{"type":"fileChange","id":"f1","changes":[{"path":"/w/a"}]}})"},
      {"item/completed", R"({"threadId":"child","item":{"type":"fileChange","id":"f1","status":"failed"}})"}},
     {R"({"type":"cli_session_id","cli_session_id":"own"})",
      R"({"type":"tool_use_start","tool_use_id":"f1","tool_name":"Edit","tool_input":{"path":"/w/a","move_path":null,"kind":"update","diff":null}})",
      R"({"type":"tool_result","tool_use_id":"f1","content":null,"is_error":true})"}},
    {"ChildFileChangeWhenNotAllowed", false,
     {kOwnStarted,
      {"item/started", R"({"threadId":"child","item":{"type":"fileChange","id":"f1","changes":[{"path":"/w/a"}]}})"}},
     {R"({"type":"cli_session_id","cli_session_id":"own"})"}},
    {"RepeatedOwnThreadStartAndAChildStart", false,
     {kOwnStarted, kOwnStarted, {"thread/started", R"({"thread":{"id":"other"}})"},
      {"thread/started", R"({"id":"own"})"}},
     {R"({"type":"cli_session_id","cli_session_id":"own"})", R"({"type":"cli_session_id","cli_session_id":"own"})",
      R"({"type":"cli_session_id","cli_session_id":"own"})"}},
    {"ChildThreadStatusLifecycle", false,
     {kOwnStarted,
      {"item/started", R"({"item":{"type":"subAgentActivity","id":"s1","agentThreadId":"kid","agentPath":"root/explorer","kind":"started"}})"},
      {"thread/status/changed", R"({"threadId":"kid","status":{"type":"idle"}})"},
      {"thread/status/changed", R"({"threadId":"kid","status":{"type":"idle"}})"},
      {"thread/status/changed", R"({"threadId":"kid","status":{"type":"active"}})"},
      {"thread/status/changed", R"({"threadId":"kid","status":{"type":"active"}})"},
      {"thread/status/changed", R"({"threadId":"kid","status":{"type":"systemError"}})"},
      {"thread/status/changed", R"({"threadId":"own","status":{"type":"idle"}})"},
      {"thread/status/changed", R"({"threadId":"stranger","status":{"type":"idle"}})"}},
     {R"({"type":"cli_session_id","cli_session_id":"own"})",
      R"({"type":"subagent_started","tool_use_id":"kid","description":"root/explorer","subagent_type":"explorer"})",
      R"({"type":"subagent_complete","tool_use_id":"kid","tool_count":null,"token_count":null,"status":"done"})",
      R"({"type":"subagent_started","tool_use_id":"kid","description":"root/explorer","subagent_type":"explorer"})",
      R"({"type":"subagent_progress","tool_use_id":"kid","tool_count":null,"token_count":null,"current_activity":"Working"})",
      R"({"type":"subagent_progress","tool_use_id":"kid","tool_count":null,"token_count":null,"current_activity":"Working"})",
      R"({"type":"subagent_complete","tool_use_id":"kid","tool_count":null,"token_count":null,"status":"error"})"}},
    {"EmptyAndMistypedDeltas", false,
     {{"item/agentMessage/delta", R"({"itemId":"m","delta":""})"},
      {"item/reasoning/textDelta", R"({"itemId":"r","delta":5,"text":"ignored"})"},
      {"item/reasoning/summaryTextDelta", R"({"text":"via text"})"},
      {"item/commandExecution/outputDelta", R"({"delta":""})"},
      {"item/commandExecution/outputDelta", R"({"itemId":"c","chunk":"out","elapsedSeconds":2})"}},
     {R"({"type":"thinking_delta","thinking":"via text"})",
      R"({"type":"tool_progress","tool_use_id":"","tool_name":"Bash","elapsed_seconds":0.0})",
      R"({"type":"tool_progress","tool_use_id":"c","tool_name":"Bash","elapsed_seconds":2.0,"content_delta":"out"})"}},
    {"DeltaBeforeStartKeepsItsText", false,
     {{"item/agentMessage/delta", R"({"itemId":"m","delta":"early "})"},
      {"item/agentMessage/delta", R"({"itemId":"m","delta":"text"})"},
      {"item/completed", R"({"item":{"type":"agentMessage","id":"m"}})"}},
     {R"({"type":"text_delta","text":"early "})", R"({"type":"text_delta","text":"text"})",
      R"({"type":"text_complete","full_text":"early text"})"}},
    {"UnhandledMethodsGiveNothing", false,
     {{"thread/closed", R"({"threadId":"own"})"}, {"thread/archived", "{}"}, {"item/unknown", "{}"},
      {"Item/Started", R"({"item":{"type":"plan","id":"p"}})"}},
     {}},
};

// The lambda turns each row's name into the test's suffix, so names must be unique and made of
// letters, digits or underscores, or GoogleTest refuses them.
INSTANTIATE_TEST_SUITE_P(Cases, CodexRoutingTest, ::testing::ValuesIn(kRoutingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty delta must not create an in-flight record either.
TEST(CodexRoutingTableTest, EmptyDeltaLeavesTheTableAlone) {
  TranslationHarness harness;
  (void)harness.translate("item/agentMessage/delta", R"({"itemId":"m","delta":""})");
  // The lack of an event would not prove this, so the table itself is read. A delta with text does
  // leave a record before item/started: DeltaBeforeStartKeepsItsText gets "early text" back at
  // completion.
  EXPECT_TRUE(harness.state.in_flight_items().lock()->empty());
}

}  // namespace
}  // namespace qz::agents::codex::testing
