// Item starts and completions, file changes and child agents.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/codex/translation/codex_file_changes.hpp"
#include "agents/codex/translation/translation_harness.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::codex::testing {
namespace {

using ::testing::ElementsAreArray;

// One row of the table: notifications to feed in and the full list of events they must produce.
struct ItemCase {
  const char* name;
  // Order matters, because later notifications draw on what earlier ones left behind. In
  // CommandOutputNullFallsBackToDeltas the delta abc for item c is remembered, and the completion
  // with a null aggregatedOutput then reports abc as its content. An item that was never started
  // can still complete, as item d does with null content.
  std::vector<Notification> notifications;
  // Compact JSON text, compared exactly, so a change in member order or a null turned into a
  // missing member fails the row. An empty list states that nothing may come out.
  std::vector<std::string> expected;
};

class CodexItemMappingTest : public ::testing::TestWithParam<ItemCase> {};

TEST_P(CodexItemMappingTest, GivesTheExpectedEvents) {
  // Each row gets a fresh harness, so no thread id, item text or child agent leaks between rows.
  // Within a row the state decides the outcome. In ChildAgentActivity, thread t starts once
  // although its start is also reported as completed, its second interruption is silent because it
  // has already ended, and a later start opens it again. Thread n2 was never started, so its first
  // interaction gives a start event and then the progress event.
  TranslationHarness harness;
  // The matcher checks count and order as well as text, so an extra event fails just as a missing
  // one does.
  EXPECT_THAT(run_notifications(harness, GetParam().notifications), ElementsAreArray(GetParam().expected));
}

// Absent, null and empty input are told apart here. An empty aggregatedOutput beats the deltas,
// and an empty savedPath stops the fallback to result, so g has null content while h shows
// img.png. An empty reasoning content does fall back to the delta. A success of false makes an
// error even when the status is completed. File change f has three changes but two results, since
// the empty path is not counted; g was started as a single tool, so its completion with two paths
// still gives one result under the plain id.
const ItemCase kItemCases[] = {
    {"ItemWithoutIdIsIgnored", {{"item/started", R"({"item":{"type":"commandExecution","command":"ls"}})"}}, {}},
    {"CommandOutputNullFallsBackToDeltas",
     {{"item/started", R"({"item":{"type":"commandExecution","id":"c","command":"ls","cwd":"/w"}})"},
      {"item/commandExecution/outputDelta", R"({"itemId":"c","delta":"abc"})"},
      {"item/completed", R"({"item":{"type":"commandExecution","id":"c","aggregatedOutput":null}})"}},
     {R"({"type":"tool_use_start","tool_use_id":"c","tool_name":"Bash","tool_input":{"command":"ls","cwd":"/w"}})",
      R"({"type":"tool_progress","tool_use_id":"c","tool_name":"Bash","elapsed_seconds":0.0,"content_delta":"abc"})",
      R"({"type":"tool_result","tool_use_id":"c","content":"abc","is_error":false})"}},
    {"EmptyOutputTextWinsOverDeltas",
     {{"item/commandExecution/outputDelta", R"({"itemId":"c","delta":"abc"})"},
      {"item/completed", R"({"item":{"type":"commandExecution","id":"c","aggregatedOutput":"","status":"failed"}})"},
      {"item/completed", R"({"item":{"type":"commandExecution","id":"d"}})"}},
     {R"({"type":"tool_progress","tool_use_id":"c","tool_name":"Bash","elapsed_seconds":0.0,"content_delta":"abc"})",
      R"({"type":"tool_result","tool_use_id":"c","content":"","is_error":true})",
      R"({"type":"tool_result","tool_use_id":"d","content":null,"is_error":false})"}},
    {"McpAndDynamicTools",
     {{"item/started", R"({"item":{"type":"mcpToolCall","id":"m","serverName":"docs","arguments":{"q":1}}})"},
      {"item/completed", R"({"item":{"type":"mcpToolCall","id":"m","result":{"content":[]}}})"},
      {"item/started", R"({"item":{"type":"dynamicToolCall","id":"d","tool":"lookup","namespace":"kb"}})"},
      {"item/started", R"({"item":{"type":"dynamicToolCall","id":"e","namespace":""}})"},
      {"item/completed", R"({"item":{"type":"dynamicToolCall","id":"d","status":"completed","success":false,"contentItems":[{"type":"inputText","text":"a"},{"type":"other"},{"type":"inputImage","imageUrl":"u"}]}})"}},
     {R"({"type":"tool_use_start","tool_use_id":"m","tool_name":"mcp__docs__?","tool_input":{"q":1}})",
      R"({"type":"tool_result","tool_use_id":"m","content":null,"is_error":false})",
      R"({"type":"tool_use_start","tool_use_id":"d","tool_name":"dyn__kb__lookup","tool_input":null})",
      R"({"type":"tool_use_start","tool_use_id":"e","tool_name":"dyn__?","tool_input":null})",
      R"j({"type":"tool_result","tool_use_id":"d","content":"a\n\n![dynamic tool output](u)","is_error":true})j"}},
    {"SearchViewAndImageGeneration",
     {{"item/started", R"({"item":{"type":"webSearch","id":"w","query":"asio strand"}})"},
      {"item/started", R"({"item":{"type":"imageView","id":"v","filePath":"/w/shot.png"}})"},
      {"item/started", R"({"item":{"type":"imageGeneration","id":"g"}})"},
      {"item/completed", R"({"item":{"type":"imageGeneration","id":"g","savedPath":"","result":"img.png"}})"},
      {"item/completed", R"({"item":{"type":"imageGeneration","id":"h","result":"img.png"}})"}},
     {R"({"type":"tool_use_start","tool_use_id":"w","tool_name":"WebSearch","tool_input":{"query":"asio strand"}})",
      R"({"type":"tool_use_start","tool_use_id":"v","tool_name":"Read","tool_input":{"file_path":"/w/shot.png"}})",
      R"({"type":"tool_use_start","tool_use_id":"g","tool_name":"ImageGeneration","tool_input":{"revisedPrompt":null}})",
      R"({"type":"tool_result","tool_use_id":"g","content":null,"is_error":false})",
      R"j({"type":"tool_result","tool_use_id":"h","content":"![Generated](img.png)","is_error":false})j"}},
    {"ReasoningPlanAndMessages",
     {{"item/completed", R"({"item":{"type":"reasoning","id":"r","content":["a",1,"b"]}})"},
      {"item/reasoning/textDelta", R"({"itemId":"r2","delta":"thought"})"},
      {"item/completed", R"({"item":{"type":"reasoning","id":"r2","content":[],"summary":[]}})"},
      {"item/completed", R"({"item":{"type":"reasoning","id":"r3","summary":"short"}})"},
      {"item/completed", R"({"item":{"type":"reasoning","id":"r4"}})"},
      {"item/completed", R"({"item":{"type":"plan","id":"p"}})"},
      {"item/completed", R"({"item":{"type":"userMessage","id":"u"}})"}},
     {R"({"type":"thinking_complete","full_thinking":"a\n\nb"})",
      R"({"type":"thinking_delta","thinking":"thought"})",
      R"({"type":"thinking_complete","full_thinking":"thought"})",
      R"({"type":"thinking_complete","full_thinking":"short"})",
      R"({"type":"thinking_complete","full_thinking":""})",
      R"({"type":"tool_use_start","tool_use_id":"p","tool_name":"ExitPlanMode","tool_input":{"plan":""}})",
      R"({"type":"tool_result","tool_use_id":"p","content":null,"is_error":false})"}},
    {"CompactionReviewAndHookPrompt",
     {{"thread/started", R"({"thread":{"id":"own"}})"},
      {"item/started", R"({"threadId":"own","item":{"type":"contextCompaction","id":"k"}})"},
      {"item/completed", R"({"item":{"type":"contextCompaction","id":"k"}})"},
      {"item/completed", R"({"threadId":"own","item":{"type":"contextCompaction","id":"k","preTokens":-5}})"},
      {"item/completed", R"({"threadId":"own","item":{"type":"contextCompaction","id":"k","status":"failed"}})"},
      {"item/completed", R"({"item":{"type":"enteredReviewMode","id":"e","review":"check"}})"},
      {"item/completed", R"({"item":{"type":"exitedReviewMode","id":"x"}})"},
      {"item/completed", R"({"item":{"type":"hookPrompt","id":"h","fragments":[{"hookRunId":"r","text":""},{"text":"x"}]}})"},
      {"item/completed", R"({"item":{"type":"hookPrompt","id":"h2","fragments":[{"text":"x"}]}})"}},
     {R"({"type":"cli_session_id","cli_session_id":"own"})",
      R"({"type":"compacting_status","is_compacting":true})",
      R"({"type":"compact_complete","trigger":"auto","pre_tokens":null,"post_tokens":null})",
      R"j({"type":"process_error","error":"Context compaction failed (Codex reported status: failed)"})j",
      R"({"type":"review_mode_entered","item_id":"e","review":"check"})",
      R"({"type":"review_mode_exited","item_id":"x","final_review":""})",
      R"({"type":"hook_prompt","item_id":"h","fragments":[{"hook_run_id":"r","text":""}]})"}},
    {"CollabCompletionWithoutStatusIsAnError",
     {{"item/completed", R"({"item":{"type":"collabAgentToolCall","id":"a"}})"}},
     {R"({"type":"tool_result","tool_use_id":"a","content":"agents: null","is_error":true})"}},
    {"FileChangeCountsTheCompletedItemWhenNeverStarted",
     {{"item/completed", R"({"item":{"type":"fileChange","id":"f","changes":[{"path":"a"},{"path":""},{"path":"b"}],"output":"ok"}})"},
      {"item/started", R"({"item":{"type":"fileChange","id":"g","changeKind":"create"}})"},
      {"item/completed", R"({"item":{"type":"fileChange","id":"g","changes":[{"path":"a"},{"path":"b"}]}})"}},
     {R"({"type":"tool_result","tool_use_id":"f:change:0","content":"ok","is_error":false})",
      R"({"type":"tool_result","tool_use_id":"f:change:1","content":"ok","is_error":false})",
      R"({"type":"tool_use_start","tool_use_id":"g","tool_name":"Write","tool_input":{"path":"","diff":null}})",
      R"({"type":"tool_result","tool_use_id":"g","content":null,"is_error":false})"}},
    {"ChildAgentActivity",
     {{"item/started", R"({"item":{"type":"subAgentActivity","id":"1","agentThreadId":"t","agentPath":"a","kind":"started"}})"},
      {"item/completed", R"({"item":{"type":"subAgentActivity","id":"1","agentThreadId":"t","agentPath":"a","kind":"started"}})"},
      {"item/started", R"({"item":{"type":"subAgentActivity","id":"2","agentThreadId":"t","agentPath":"a","kind":"interacted"}})"},
      {"item/started", R"({"item":{"type":"subAgentActivity","id":"3","agentThreadId":"t","kind":"interrupted"}})"},
      {"item/started", R"({"item":{"type":"subAgentActivity","id":"4","agentThreadId":"t","kind":"interrupted"}})"},
      {"item/started", R"({"item":{"type":"subAgentActivity","id":"5","agentThreadId":"t","agentPath":"a","kind":"started"}})"},
      {"item/started", R"({"item":{"type":"subAgentActivity","id":"6","agentThreadId":"new","kind":"interrupted"}})"},
      {"item/started", R"({"item":{"type":"subAgentActivity","id":"7","agentThreadId":"n2","kind":"interacted"}})"},
      {"item/started", R"({"item":{"type":"subAgentActivity","id":"8","agentThreadId":"n3","kind":"completed"}})"},
      {"item/started", R"({"item":{"type":"collabAgentToolCall","id":"9","tool":"spawnAgent","receiverThreadIds":[1,"t2","t3"]}})"},
      {"item/started", R"({"item":{"type":"collabAgentToolCall","id":"10","tool":"spawnAgent","receiverThreadIds":[]}})"}},
     {R"({"type":"subagent_started","tool_use_id":"t","description":"a","subagent_type":"a"})",
      R"({"type":"subagent_progress","tool_use_id":"t","tool_count":null,"token_count":null,"current_activity":"Interacting with parent agent"})",
      R"({"type":"subagent_complete","tool_use_id":"t","tool_count":null,"token_count":null,"status":"interrupted"})",
      R"({"type":"subagent_started","tool_use_id":"t","description":"a","subagent_type":"a"})",
      R"({"type":"subagent_complete","tool_use_id":"new","tool_count":null,"token_count":null,"status":"interrupted"})",
      R"({"type":"subagent_started","tool_use_id":"n2","description":"agent","subagent_type":"agent"})",
      R"({"type":"subagent_progress","tool_use_id":"n2","tool_count":null,"token_count":null,"current_activity":"Interacting with parent agent"})",
      R"({"type":"tool_use_start","tool_use_id":"9","tool_name":"AgentCoordination","tool_input":{"tool":"spawnAgent","receiverThreadIds":["t2","t3"],"prompt":null,"model":null,"reasoningEffort":null}})",
      R"({"type":"subagent_started","tool_use_id":"t2","description":"Codex child agent","subagent_type":"agent"})",
      R"({"type":"tool_use_start","tool_use_id":"10","tool_name":"AgentCoordination","tool_input":{"tool":"spawnAgent","receiverThreadIds":[],"prompt":null,"model":null,"reasoningEffort":null}})"}},
};

// The row name becomes the last part of the test name. GoogleTest accepts only letters, digits and
// underscores there and needs each name to be unique within the suite, so a new row must follow
// both rules.
INSTANTIATE_TEST_SUITE_P(Cases, CodexItemMappingTest, ::testing::ValuesIn(kItemCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A second start of the same id drops the first record and its text.
TEST(CodexInFlightTableTest, RestartReplacesTheRecord) {
  TranslationHarness harness;
  (void)harness.translate("item/started", R"({"item":{"type":"agentMessage","id":"m"}})");
  (void)harness.translate("item/agentMessage/delta", R"({"itemId":"m","delta":"old"})");
  (void)harness.translate("item/started", R"({"item":{"type":"agentMessage","id":"m","n":2}})");
  {
    // The braces end the lock before the next translate calls, which work with the same state.
    auto items = harness.state.in_flight_items().lock();
    // This check must stop the test on failure, since at() below needs the record to be there.
    ASSERT_EQ(items->count("m"), 1u);
    // The delta added "old" to the first record; an empty text shows that the second start made a
    // new record instead of updating the old one.
    EXPECT_EQ(items->at("m").text, "");
  }
  // A compaction of another thread touches no table.
  (void)harness.translate("thread/started", R"({"thread":{"id":"own"}})");
  (void)harness.translate("item/started", R"({"threadId":"x","item":{"type":"contextCompaction","id":"k"}})");
  // The harness learned "own" as its thread from thread/started, so the compaction of thread x
  // must leave no record under k. The lock taken here lasts only for this statement.
  EXPECT_EQ(harness.state.in_flight_items().lock()->count("k"), 0u);
}

// As the result is dereferenced unchecked, a case with malformed JSON breaks the test itself
// instead of reporting a mismatch.
json::Value parse_value(std::string_view text) { return *json::parse(text); }

struct FileChangeCase {
  // Only the members that the mapping reads are given; the item's type and id play no part in the
  // expected tools.
  const char* item;
  std::vector<std::string> tools;  // "{name} {input JSON}"
};

// The mapped list decides the ids and the inputs the interface shows.
TEST(CodexFileChangeTest, MapsEachFormOfTheItem) {
  // An add becomes Write; a delete, an update or a change without a type becomes Edit, the last
  // one with the kind update. An empty move_path turns into null, and diff passes through whatever
  // its JSON type, such as 3 or an object. An empty changes array means no tools, but changes that
  // are null or an object make the mapping fall back to the item's own path and changeKind. That
  // fallback gives one tool whose input holds just path and diff, with an empty path when none was
  // sent.
  const FileChangeCase cases[] = {
      {R"({"changes":[{"path":"a","kind":{"type":"add"},"diff":"+x"}]})",
       {R"(Write {"path":"a","move_path":null,"kind":"add","diff":"+x"})"}},
      {R"({"changes":[{"path":"a","kind":{"type":"delete"}},{"path":"b","kind":{"type":"update","move_path":"c"}},{"path":"d","kind":{"move_path":""},"diff":{"n":1}}]})",
       {R"(Edit {"path":"a","move_path":null,"kind":"delete","diff":null})",
        R"(Edit {"path":"b","move_path":"c","kind":"update","diff":null})",
        R"(Edit {"path":"d","move_path":null,"kind":"update","diff":{"n":1}})"}},
      {R"({"changes":[]})", {}},
      {R"({"changes":null,"path":"p","changeKind":"create","diff":3})", {R"(Write {"path":"p","diff":3})"}},
      {R"({"changes":{},"changeKind":"modify"})", {R"(Edit {"path":"","diff":null})"}},
  };
  for (const FileChangeCase& c : cases) {
    SCOPED_TRACE(c.item);
    std::vector<std::string> tools;
    for (const FileChangeTool& tool : map_file_changes(parse_value(c.item))) {
      // Name and input are joined into one string so that a mismatch prints both, and so that the
      // member order of the input is checked too.
      tools.push_back(tool.tool_name + " " + json::to_string(tool.input));
    }
    EXPECT_THAT(tools, ElementsAreArray(c.tools));
  }
  // A single change keeps the item's id unchanged. With three changes, the one at index 2, counted
  // from zero, gets the suffix :change:2. Starts and results must form the id in the same way, or
  // a result would not find its tool.
  EXPECT_EQ(file_change_tool_use_id("X", 1, 0), "X");
  EXPECT_EQ(file_change_tool_use_id("X", 3, 2), "X:change:2");
  const FileChangeTool no_path{"Edit", parse_value(R"({"path":"","diff":null})")};
  // An empty path yields no start input. The mapping can produce exactly such a tool, as the last
  // row above shows, so a caller has to handle the empty optional.
  EXPECT_FALSE(file_change_start_input(1, "X", 0, no_path).has_value());
  // With a count of zero there is nothing to report, which matches the empty changes array that
  // maps to no tools.
  EXPECT_TRUE(file_change_tool_results("s", "X", 0, std::nullopt, false).empty());
}

}  // namespace
}  // namespace qz::agents::codex::testing
