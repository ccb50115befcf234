/*
 * Feeds lines of the CLI's JSON stream to the message router and compares the events it emits, as
 * exact text, with the expected ones. A harness stands around the router: feed hands it the lines,
 * events gives back what was emitted, and the router's turn state can be read directly. Captured
 * turns and a table of short scenarios cover the output; the other tests look at state kept
 * between lines, a failing emission and the log. The router remembers open blocks, announced calls
 * and the conversation id, so the order of lines counts and each case gets its own harness.
 */
#include "agents/claude_code/routing/message_router.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/claude_code/routing/router_harness.hpp"
#include "core/log/capture_logs.hpp"

namespace qz::agents::claude_code {
namespace {

using router_testing::fixture_lines;
using router_testing::RouterHarness;
using router_testing::with_session;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Whole captured turns, streamed with partial messages: every event byte for
// byte (member order, null versus left out), in the CLI's order. The first is
// a tool turn whose call is announced once although both its routes arrive;
// the second has extended thinking, a sub-agent with its progress
// and report, a rate-limit warning, compaction and a failed result that
// carries only the CLI's `errors`.
TEST(MessageRouterTest, CapturedTurnsGiveExactEvents) {
  // Each name selects a pair of fixtures: the .jsonl file is the input and the .events file what
  // must come out. A new captured turn needs both files and its name in this list. An intended
  // change to an event's text has to be made in the .events files too, because the comparison is
  // on plain text and does not see two JSON spellings as equal.
  for (const char* turn : {"tool_turn", "subagent_turn"}) {
    SCOPED_TRACE(turn);
    // Built anew for each turn because the ids of announced calls outlive a result: with one
    // router for both turns, an id seen in the first would silence a call in the second.
    RouterHarness harness(/*with_state=*/false);
    harness.feed(fixture_lines(std::string(turn) + ".jsonl"));
    EXPECT_EQ(harness.events(), fixture_lines(std::string(turn) + ".events"));
  }
}

// One row of the table below. Its lines all go to one router, so later lines may rely on what
// earlier ones left behind: the init scenario sends two conversation ids, c1 and c2, and expects a
// cli_session_id event for c1 alone, which two separate rows could not show.
struct Scenario {
  const char* name;
  // Raw CLI lines, fed in this order. In the first row a stop for index 3 or without an index
  // leaves the thinking block at index 2 open; the stop for 2 completes it with "ab", and a second
  // stop for 2 finds nothing to close. A usage record may also come as an array read by position:
  // [1,2,null,null,"priority",...] puts 1 in input_tokens, 2 in output_tokens and "priority" in
  // service_tier.
  std::vector<std::string> lines;
  // Each entry is the event name, a space and the JSON payload, so the channel is checked too:
  // text, usage and errors go out under claude-chat-, tool and sub-agent events under
  // claude-activity-. An empty list means that the lines must emit nothing. Whether an unusable
  // value becomes null or disappears depends on the member: a compact_result that is a number is
  // left out of compacting_status, while a negative pre_tokens stays in compact_complete as null.
  std::vector<std::string> events;  // "$S" stands for the session id
};

// Each scenario runs on a fresh router without AppState.
TEST(MessageRouterTest, ScenariosGiveExactEvents) {
  // Several expected numbers come from conversion. Sub-agent progress keeps its counts in 32 bits:
  // a tool_count of 4294967297, which is 2^32 + 1, comes out as 1, and 4294967296 tokens as 0,
  // while workflow_progress shows that total in full. A count written as 2.0 is not taken as an
  // integer, so p2 has a null token_count and p3 gets no sub-agent event. Elapsed seconds are
  // floating point, so 3 becomes 3.0. Utilization is a fraction: 0.71 gives 71.0 percent used and
  // 29.0 left, and 1.5 is capped at 100.0 and 0.0.
  const Scenario scenarios[] = {
      {"thinking gathered from its start and deltas, closed by its own index only",
       {R"({"type":"content_block_start","index":2,"content_block":{"type":"thinking","thinking":"a","signature":""}})",
        R"({"type":"content_block_delta","index":2,"delta":{"type":"thinking_delta","thinking":"b"}})",
        R"({"type":"content_block_stop","index":3})",
        R"({"type":"content_block_stop"})",
        R"({"type":"content_block_stop","index":2})",
        R"({"type":"content_block_stop","index":2})"},
       {R"(claude-chat-$S {"type":"thinking_delta","session_id":"$S","thinking":"a"})",
        R"(claude-chat-$S {"type":"thinking_delta","session_id":"$S","thinking":"b"})",
        R"(claude-chat-$S {"type":"thinking_complete","session_id":"$S","full_thinking":"ab"})"}},
      {"an empty thinking block is closed without a complete event",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":""}})",
        R"({"type":"content_block_stop","index":0})"},
       {R"(claude-chat-$S {"type":"thinking_delta","session_id":"$S","thinking":""})"}},
      {"empty text: nothing at a start block, an empty delta at a delta",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})"},
       {R"(claude-chat-$S {"type":"text_delta","session_id":"$S","text":""})"}},
      {"an Agent call is announced at its start; without an index nothing happens",
       {R"({"type":"content_block_start","content_block":{"type":"tool_use","id":"t0","name":"Agent","input":{}}})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"Agent","input":{}}})",
        R"({"type":"content_block_stop","index":1})"},
       {R"(claude-activity-$S {"type":"agent_preparing","session_id":"$S","tool_use_id":"t1"})",
        R"(claude-activity-$S {"type":"tool_use_start","session_id":"$S","tool_use_id":"t1","tool_name":"Agent","tool_input":{}})"}},
      {"gathered input: an array stays an array, trailing text gives the empty object",
       {R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"a1","name":"Glob","input":{}}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":" [1, {\"b\":2,\"a\":1}] "}})",
        R"({"type":"content_block_stop","index":1})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"a2","name":"Glob","input":{}}})",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{} x"}})",
        R"({"type":"content_block_delta","index":9,"delta":{"type":"input_json_delta","partial_json":"{\"lost\":1}"}})",
        R"({"type":"content_block_stop","index":1})"},
       {R"(claude-activity-$S {"type":"tool_use_start","session_id":"$S","tool_use_id":"a1","tool_name":"Glob","tool_input":[1,{"b":2,"a":1}]})",
        R"(claude-activity-$S {"type":"tool_use_start","session_id":"$S","tool_use_id":"a2","tool_name":"Glob","tool_input":{}})"}},
      {"a pending call waits for its stop; one id in two messages goes out once",
       {R"({"type":"content_block_start","index":4,"content_block":{"type":"tool_use","id":"T2","name":"Read","input":{}}})",
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"T2","name":"Read","input":{"file_path":"/a"}}]}})",
        R"({"type":"content_block_stop","index":4})",
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"T3","name":"Write","input":null}]}})",
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"T3","name":"Write","input":null}]}})"},
       {R"(claude-activity-$S {"type":"tool_use_start","session_id":"$S","tool_use_id":"T2","tool_name":"Read","tool_input":{}})",
        R"(claude-activity-$S {"type":"tool_use_start","session_id":"$S","tool_use_id":"T3","tool_name":"Write","tool_input":null})"}},
      {"assistant blocks in order; an unknown block does not stop the rest",
       {R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"server_tool_use","id":"x"},{"type":"thinking","thinking":""},{"type":"thinking","thinking":"hm"},{"type":"tool_result","tool_use_id":"r1","content":[{"type":"text","text":"x"}],"is_error":true},{"type":"text","text":""}]}})",
        R"({"type":"assistant","message":{"role":"assistant"}})"},
       {R"(claude-chat-$S {"type":"thinking_complete","session_id":"$S","full_thinking":"hm"})",
        R"(claude-activity-$S {"type":"tool_result","session_id":"$S","tool_use_id":"r1","content":"[{\"type\":\"text\",\"text\":\"x\"}]","is_error":true})",
        R"(claude-chat-$S {"type":"text_complete","session_id":"$S","full_text":""})"}},
      {"tool results of a user message: text blocks skipped, missing content is null",
       {R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"hi"},{"type":"tool_result","tool_use_id":"u1","content":"done"},{"type":"tool_result","tool_use_id":"u2"}]}})",
        R"({"type":"user"})", R"({"type":"user","message":{"role":"user"}})"},
       {R"(claude-activity-$S {"type":"tool_result","session_id":"$S","tool_use_id":"u1","content":"done","is_error":false})",
        R"(claude-activity-$S {"type":"tool_result","session_id":"$S","tool_use_id":"u2","content":null,"is_error":false})"}},
      {"lines that produce nothing",
       {R"({"type":"message_start","message":{}})", R"({"type":"message_stop"})", R"({"type":"keep_alive"})",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":null})",
        R"({"type":"rate_limit_event","rate_limit_info":null})",
        R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed_warning"}})",
        R"({"type":"system","subtype":"hook_response","a":1,"b":2})",
        R"({"type":"system","subtype":"thinking_tokens"})", R"({"type":"system","subtype":"Init","model":"m"})",
        R"({"type":"tool_progress","tool_use_id":"p","tool_name":"Agent","tool_count":3})"},
       {}},
      {"tool progress, and sub-agent counts for the tool named Agent only",
       {R"({"type":"tool_progress","tool_use_id":"p1","tool_name":"Agent","elapsed_time_seconds":3,"tool_count":3})",
        R"({"type":"tool_progress","tool_use_id":"p2","tool_name":"Agent","elapsed_time_seconds":1.5,"tool_count":4294967297,"token_count":2.0})",
        R"({"type":"tool_progress","tool_use_id":"p3","tool_name":"Agent","elapsed_time_seconds":2,"tool_count":2.0})",
        R"({"type":"tool_progress","tool_use_id":"p4","tool_name":"agent","elapsed_time_seconds":2,"tool_count":1})"},
       {R"(claude-activity-$S {"type":"tool_progress","session_id":"$S","tool_use_id":"p1","tool_name":"Agent","elapsed_seconds":3.0})",
        R"(claude-activity-$S {"type":"subagent_progress","session_id":"$S","tool_use_id":"p1","tool_count":3,"token_count":null,"current_activity":null})",
        R"(claude-activity-$S {"type":"tool_progress","session_id":"$S","tool_use_id":"p2","tool_name":"Agent","elapsed_seconds":1.5})",
        R"(claude-activity-$S {"type":"subagent_progress","session_id":"$S","tool_use_id":"p2","tool_count":1,"token_count":null,"current_activity":null})",
        R"(claude-activity-$S {"type":"tool_progress","session_id":"$S","tool_use_id":"p3","tool_name":"Agent","elapsed_seconds":2.0})",
        R"(claude-activity-$S {"type":"tool_progress","session_id":"$S","tool_use_id":"p4","tool_name":"agent","elapsed_seconds":2.0})"}},
      {"usage updates in both shapes; iterations only when present",
       {R"({"type":"message_delta","usage":{"input_tokens":12,"output_tokens":3,"cache_creation":{"x":1},"iterations":[]}})",
        R"({"type":"message_delta","usage":[1,2,null,null,"priority",[5,null],[[1,2,3,4,"message"],{"type":null}]]})"},
       {R"(claude-chat-$S {"type":"usage_update","session_id":"$S","usage":{"input_tokens":12,"output_tokens":3,"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"service_tier":null,"server_tool_use":null,"iterations":[]}})",
        R"(claude-chat-$S {"type":"usage_update","session_id":"$S","usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"service_tier":"priority","server_tool_use":{"web_search_requests":5,"web_fetch_requests":null},"iterations":[{"input_tokens":1,"output_tokens":2,"cache_read_input_tokens":3,"cache_creation_input_tokens":4,"type":"message"},{"input_tokens":null,"output_tokens":null,"cache_read_input_tokens":null,"cache_creation_input_tokens":null,"type":null}]}})"}},
      {"compaction status and boundary",
       {R"({"type":"system","subtype":"status","status":"compacting"})",
        R"({"type":"system","subtype":"status","status":"idle","compact_result":5})",
        R"({"type":"system","subtype":"status","compact_result":"ok"})",
        R"({"type":"system","subtype":"compact_boundary"})",
        R"({"type":"system","subtype":"compact_boundary","compact_metadata":{"trigger":"","pre_tokens":-5,"post_tokens":900}})"},
       {R"(claude-chat-$S {"type":"compacting_status","session_id":"$S","is_compacting":true})",
        R"(claude-chat-$S {"type":"compacting_status","session_id":"$S","is_compacting":false})",
        R"(claude-chat-$S {"type":"compacting_status","session_id":"$S","is_compacting":false,"compact_result":"ok"})",
        R"(claude-chat-$S {"type":"compact_complete","session_id":"$S","trigger":"unknown","pre_tokens":null,"post_tokens":null})",
        R"(claude-chat-$S {"type":"compact_complete","session_id":"$S","trigger":"","pre_tokens":null,"post_tokens":900})"}},
      {"sub-agent task events",
       {R"({"type":"system","subtype":"task_started","tool_use_id":"t1","description":"d","subagent_type":"Explore"})",
        R"({"type":"system","subtype":"task_started","subagent_type":"","task_type":"local_workflow"})",
        R"({"type":"system","subtype":"task_updated","task_id":"k","patch":{"b":1,"a":null}})",
        R"({"type":"system","subtype":"task_updated"})",
        R"({"type":"system","subtype":"task_progress","tool_use_id":"t1","tool_count":5,"usage":{"tool_uses":7,"total_tokens":900}})",
        R"({"type":"system","subtype":"task_progress","tool_use_id":"t1","description":"reading","workflow_progress":null,"usage":{"total_tokens":4294967296}})",
        R"({"type":"system","subtype":"task_progress","task_id":"k"})",
        R"({"type":"system","subtype":"task_complete","tool_use_id":"t1","usage":{"tool_uses":7}})",
        R"({"type":"system","subtype":"task_notification","task_id":"k","usage":{"input_tokens":10}})",
        R"({"type":"system","subtype":"task_notification","status":"completed","summary":"s","output_file":"/o","usage":"x"})"},
       {R"(claude-activity-$S {"type":"subagent_started","session_id":"$S","tool_use_id":"t1","description":"d","subagent_type":"Explore"})",
        R"(claude-activity-$S {"type":"subagent_started","session_id":"$S","tool_use_id":"","description":"","subagent_type":"workflow"})",
        R"(claude-activity-$S {"type":"task_updated","session_id":"$S","task_id":"k","patch":{"b":1,"a":null}})",
        R"(claude-activity-$S {"type":"task_updated","session_id":"$S","task_id":"","patch":null})",
        R"(claude-activity-$S {"type":"subagent_progress","session_id":"$S","tool_use_id":"t1","tool_count":5,"token_count":900,"current_activity":null})",
        R"(claude-activity-$S {"type":"workflow_progress","session_id":"$S","tool_use_id":"t1","task_id":"","total_tokens":900,"tool_uses":7})",
        R"(claude-activity-$S {"type":"subagent_progress","session_id":"$S","tool_use_id":"t1","tool_count":null,"token_count":0,"current_activity":"reading"})",
        R"(claude-activity-$S {"type":"workflow_progress","session_id":"$S","tool_use_id":"t1","task_id":"","description":"reading","total_tokens":4294967296,"entries":null})",
        R"(claude-activity-$S {"type":"subagent_progress","session_id":"$S","tool_use_id":"","tool_count":null,"token_count":null,"current_activity":null})",
        R"(claude-activity-$S {"type":"subagent_complete","session_id":"$S","tool_use_id":"t1","tool_count":null,"token_count":null})",
        R"(claude-activity-$S {"type":"task_notification","session_id":"$S","tool_use_id":"","task_id":"k","status":"","usage":{"input_tokens":10,"output_tokens":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"service_tier":null,"server_tool_use":null}})",
        R"(claude-activity-$S {"type":"task_notification","session_id":"$S","tool_use_id":"","task_id":"","status":"completed","summary":"s","output_file":"/o"})"}},
      {"session init: thinking effort left out when absent; the conversation id recorded once",
       {R"({"type":"system","subtype":"init","model":"m1","session_id":"c1","effort":"high","thinking":"x"})",
        R"({"type":"system","subtype":"init","session_id":"c2"})"},
       {R"(claude-chat-$S {"type":"session_init","session_id":"$S","model":"m1","thinking_effort":"high"})",
        R"(claude-chat-$S {"type":"cli_session_id","session_id":"$S","cli_session_id":"c1"})",
        R"(claude-chat-$S {"type":"session_init","session_id":"$S","model":null})"}},
      {"failed turns: error text, auth code, status; quota from the text; a stopped turn is no error, at any aborted stage",
       {R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"OAuth token has expired","api_error_status":429})",
        R"({"type":"result","subtype":"error_max_turns","is_error":true,"result":"Claude AI usage limit reached|1735000000","stop_reason":"end_turn"})",
        R"({"type":"result","is_error":true,"terminal_reason":"aborted_streaming","result":"x"})",
        R"({"type":"result","is_error":true,"terminal_reason":"aborted_tools","stop_reason":"tool_use","result":"[ede_diagnostic] result_type=user"})",
        R"({"type":"result","is_error":true,"errors":["Error: prompt is too long",7,"retry later"]})",
        R"({"type":"result","is_error":true})"},
       {R"(claude-chat-$S {"type":"process_error","session_id":"$S","error":"OAuth token has expired","error_code":"auth_required","api_error_status":429})",
        R"(claude-chat-$S {"type":"turn_complete","session_id":"$S","duration_ms":null,"usage":null,"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":"error","context_window":null,"max_output_tokens":null})",
        R"(claude-chat-$S {"type":"process_error","session_id":"$S","error":"Claude AI usage limit reached|1735000000"})",
        R"(claude-chat-$S {"type":"quota_exhausted","session_id":"$S","reason":"usage_limit","source":"claude_result","provider_code":"error_max_turns","message":"Claude AI usage limit reached|1735000000","resets_at":null,"rate_limit_type":null,"during_turn":true})",
        R"(claude-chat-$S {"type":"turn_complete","session_id":"$S","duration_ms":null,"usage":null,"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":"end_turn","context_window":null,"max_output_tokens":null})",
        R"(claude-chat-$S {"type":"turn_complete","session_id":"$S","duration_ms":null,"usage":null,"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":null,"terminal_reason":"aborted_streaming","context_window":null,"max_output_tokens":null})",
        R"(claude-chat-$S {"type":"turn_complete","session_id":"$S","duration_ms":null,"usage":null,"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":"tool_use","terminal_reason":"aborted_tools","context_window":null,"max_output_tokens":null})",
        R"(claude-chat-$S {"type":"process_error","session_id":"$S","error":"Error: prompt is too long; retry later"})",
        R"(claude-chat-$S {"type":"turn_complete","session_id":"$S","duration_ms":null,"usage":null,"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":"error","context_window":null,"max_output_tokens":null})",
        R"(claude-chat-$S {"type":"process_error","session_id":"$S","error":"Unknown error"})",
        R"(claude-chat-$S {"type":"turn_complete","session_id":"$S","duration_ms":null,"usage":null,"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":"error","context_window":null,"max_output_tokens":null})"}},
      {"a quota text with a status gives an http provider code; model limits from the first model only",
       {R"({"type":"result","is_error":true,"result":"Monthly spend limit exceeded","api_error_status":402,"modelUsage":{"m-a":5,"m-b":{"contextWindow":1}}})"},
       {R"(claude-chat-$S {"type":"process_error","session_id":"$S","error":"Monthly spend limit exceeded","api_error_status":402})",
        R"(claude-chat-$S {"type":"quota_exhausted","session_id":"$S","reason":"spend_limit","source":"claude_result","provider_code":"http_402","message":"Monthly spend limit exceeded","resets_at":null,"rate_limit_type":null,"during_turn":true})",
        R"(claude-chat-$S {"type":"turn_complete","session_id":"$S","duration_ms":null,"usage":null,"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":"error","model_name":"m-a","context_window":null,"max_output_tokens":null})"}},
      {"denials without AppState are all reported, in order, inputs kept exactly",
       {R"({"type":"result","subtype":"success","is_error":false,"cost_usd":2,"permission_denials":[{"tool_name":"Bash","tool_use_id":"d1","tool_input":{"command":"rm -rf /","b":null}},["Write","d2",null]]})"},
       {R"(claude-chat-$S {"type":"protected_path_deny","session_id":"$S","denials":[{"tool_name":"Bash","tool_use_id":"d1","tool_input":{"command":"rm -rf /","b":null}},{"tool_name":"Write","tool_use_id":"d2","tool_input":null}]})",
        R"(claude-chat-$S {"type":"turn_complete","session_id":"$S","duration_ms":null,"usage":null,"cost_usd":2.0,"duration_api_ms":null,"num_turns":null,"stop_reason":null,"context_window":null,"max_output_tokens":null})"}},
      {"a refused request: window, warning and the quota event after it",
       {R"({"type":"rate_limit_event","rate_limit_info":{"status":"rejected"}})",
        R"({"type":"rate_limit_event","rate_limit_info":{"status":"rejected","overageDisabledReason":"out_of_credits","resetsAt":1735000000,"rateLimitType":"Five-Hour","utilization":1.5,"isUsingOverage":false,"overageStatus":"rejected"}})",
        R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed","utilization":0.71,"rateLimitType":"seven_day_opus"}})"},
       {R"(claude-chat-$S {"type":"rate_limit_warning","session_id":"$S","utilization":0.0,"resets_at":null,"rate_limit_type":null,"scope_id":null,"used_percent":null,"remaining_percent":null,"window_duration_mins":null,"window_label":null,"credits_balance":null,"credits_unlimited":null,"plan_type":null,"warning":false,"rate_limit_status":"rejected","overage_status":null,"is_using_overage":null})",
        R"(claude-chat-$S {"type":"quota_exhausted","session_id":"$S","reason":"usage_limit","source":"claude_rate_limit","provider_code":"rejected","message":"Claude Code rejected the request because the current usage limit was reached.","resets_at":null,"rate_limit_type":null,"during_turn":true})",
        R"(claude-chat-$S {"type":"rate_limit_warning","session_id":"$S","utilization":1.5,"resets_at":1735000000.0,"rate_limit_type":"Five-Hour","scope_id":null,"used_percent":100.0,"remaining_percent":0.0,"window_duration_mins":300,"window_label":null,"credits_balance":null,"credits_unlimited":null,"plan_type":null,"warning":true,"rate_limit_status":"rejected","overage_status":"rejected","is_using_overage":false})",
        R"(claude-chat-$S {"type":"quota_exhausted","session_id":"$S","reason":"credits_depleted","source":"claude_rate_limit","provider_code":"rejected","message":"Claude Code rejected the request because usage credits are depleted.","resets_at":1735000000.0,"rate_limit_type":"Five-Hour","during_turn":true})",
        R"(claude-chat-$S {"type":"rate_limit_warning","session_id":"$S","utilization":0.71,"resets_at":null,"rate_limit_type":"seven_day_opus","scope_id":null,"used_percent":71.0,"remaining_percent":29.0,"window_duration_mins":null,"window_label":null,"credits_balance":null,"credits_unlimited":null,"plan_type":null,"warning":true,"rate_limit_status":"allowed","overage_status":null,"is_using_overage":null})"}},
  };
  // A tool call can arrive by two routes, stream blocks and a whole assistant message, and the
  // rows pin which one speaks. While a block is open for an id, the assistant message stays silent
  // and the stop announces the call with the input gathered from the deltas: T2 goes out with {}
  // because no delta came, not with the message's file_path. Without an open block the message
  // announces the call, once per id, as T3 shows.
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // Rows reuse block indexes such as 0 and 1, so on a shared router a block left open by one row
    // could take in the deltas of the next. Without AppState the denials are passed on as they
    // come: Bash and Write share one protected_path_deny event, sent before turn_complete.
    RouterHarness harness(/*with_state=*/false);
    // A failed result emits in a fixed order: process_error, then quota_exhausted if the text
    // speaks of a spent quota, then turn_complete. The error text comes from `result`, from the
    // strings in `errors` joined with "; " (the 7 among them is skipped), or is "Unknown error"
    // when neither is there. A terminal reason of aborted_streaming or aborted_tools leaves
    // turn_complete alone, although is_error is true. A missing stop reason becomes "error" on a
    // failure but stays null on a stopped turn.
    harness.feed(scenario.lines);
    std::vector<std::string> expected;
    // The marker stands in the event name and again in the payload, and both places must be filled
    // before the texts can match.
    for (const auto& event : scenario.events) expected.push_back(with_session(event));
    // Since order is compared, a refused request must give rate_limit_warning before
    // quota_exhausted. A plain rejection has the reason usage_limit; one whose
    // overageDisabledReason is out_of_credits has credits_depleted. The `warning` flag does not
    // follow the status: it is false for the rejection without a utilization and true for the
    // allowed request at 0.71. An allowed_warning status without a utilization emits nothing at
    // all.
    EXPECT_EQ(harness.events(), expected);
  }
}

// After a result the thinking count starts again, while a tool call already
// announced stays announced.
TEST(MessageRouterTest, ResultClearsTheTurnButNotTheAnnouncedCalls) {
  RouterHarness harness(/*with_state=*/false);
  // These lines fill the state that the result must clear or keep: the start and the delta gather
  // "x" and "y" for the block at index 0, and the assistant message announces T1. No stop is sent,
  // so the thinking block is still open when the result arrives; with a stop, the check on the
  // open index would pass without the result doing anything.
  harness.feed({R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"x"}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"y"}})",
                R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"T1","name":"Bash","input":{}}]}})",
                R"({"type":"result","subtype":"success"})"});
  // A reference into the router, not a copy, so the checks after the second feed read the new
  // values through it.
  const auto& turn = harness.router->context().turn;
  EXPECT_EQ(turn.thinking_blocks, 0U);
  EXPECT_EQ(turn.thinking_text, "");
  EXPECT_FALSE(turn.open_thinking_index);
  // A delta without a start block still counts as a thinking block, so the count goes from 0 to 1
  // and the text is "z", not "xyz". T1 is sent a second time and must stay silent, which leaves
  // one tool_use_start over both feeds.
  harness.feed({R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"z"}})",
                R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"T1","name":"Bash","input":{}}]}})"});
  EXPECT_EQ(turn.thinking_blocks, 1U);
  EXPECT_EQ(turn.thinking_text, "z");
  const auto events = harness.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.find("tool_use_start") != std::string::npos; }),
            1);
}

// The count of thinking blocks saturates instead of wrapping to zero.
TEST(MessageRouterTest, ThinkingCountSaturates) {
  RouterHarness harness(/*with_state=*/false);
  // Changes the router's own state through a reference meant for reading, because counting up to
  // the limit by feeding lines would take more than four billion deltas.
  auto& turn = const_cast<StreamTurnState&>(harness.router->context().turn);
  // One below the top, so that the first delta reaches the limit and the second has to stay there;
  // from here, plain unsigned addition of two would give 0.
  turn.thinking_blocks = UINT32_MAX - 1;
  harness.feed({R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"a"}})",
                R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"b"}})"});
  EXPECT_EQ(turn.thinking_blocks, UINT32_MAX);
}

// A refused event name (the emission fails) is logged with its label and the
// router goes on with the next event.
TEST(MessageRouterTest, FailedEmissionIsLoggedAndRoutingGoesOn) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  // The second argument takes the place of the session id. It becomes part of the event name,
  // claude-chat- plus the id, and with the space in it that name is refused.
  RouterHarness harness(/*with_state=*/false, "bad id");
  // The result triggers the turn_complete event that fails; the second line shows that feeding
  // goes on after the failure. message_start emits nothing by itself, so it cannot disturb the
  // empty list checked next.
  harness.feed({R"({"type":"result","subtype":"success"})", R"({"type":"message_start"})"});
  EXPECT_THAT(harness.events(), IsEmpty());
  // The label is written with a hyphen, unlike turn_complete in the payload. The text stops before
  // the reason, so the wording of the refusal is not fixed here.
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[message-router] Failed to emit turn-complete: "));
}

}  // namespace
}  // namespace qz::agents::claude_code

namespace qz::agents::claude_code {
namespace {

// The router's log lines for what it does not act on, with their values in
// the forms the log readers expect.
TEST(MessageRouterTest, LogLinesForUnhandledInput) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  router_testing::RouterHarness harness(/*with_state=*/false);
  // Each input line accounts for one of the expected messages. A system line with neither subtype
  // nor other members gives None and an empty key list; hook_response lists a and b, because type
  // and subtype are left out of the keys. The status "blocked" is one the router does not know, so
  // it is noted and the request is not taken as refused. keep_alive falls under the general line
  // for unhandled event types.
  harness.feed({R"({"type":"system","subtype":"hook_response","a":1,"b":2})", R"({"type":"system"})",
                R"({"type":"system","subtype":"thinking_tokens"})", R"({"type":"keep_alive"})",
                R"({"type":"rate_limit_event","rate_limit_info":{"status":"blocked"}})",
                R"({"type":"system","subtype":"task_started","tool_use_id":"t","x":1})"});
  // The notation is that of Rust's debug output: Some("...") for a present value, None for an
  // absent one, quoted strings in square brackets for a list. A change to the log format has to
  // keep the quotes, the brackets and the space after each comma. In the last line tool_use_id is
  // among the extra keys although it is also printed ahead of them, so "extra" covers members
  // other than type and subtype, not just unknown ones.
  for (const char* line : {
           R"([message_router] Unhandled system event: subtype=Some("hook_response"), keys=["a", "b"])",
           "[message_router] Unhandled system event: subtype=None, keys=[]",
           R"([message_router] ignoring known system event subtype=Some("thinking_tokens"))",
           "Received unhandled event type (message_start/delta/stop)",
           "[message_router] unknown Claude rate-limit status=blocked; treating as non-terminal",
           R"([message_router] task_started: tool_use_id=t, extra_keys=Some(["tool_use_id", "x"]))",
       }) {
    const auto messages = logs.messages();
    // Looks for the full line at any position, so the order of logging is not checked and other
    // lines may stand in between.
    EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
  }
  // The other five lines are logged without emitting: the unknown status in particular must give
  // neither a rate_limit_warning nor a quota_exhausted event.
  EXPECT_EQ(harness.events().size(), 1U);  // the sub-agent start only
}

}  // namespace
}  // namespace qz::agents::claude_code
