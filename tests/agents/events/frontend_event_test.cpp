// The wire text of every frontend event kind: the envelope (`type`,
// `agent_id` when given, `session_id`), then the members in declared order,
// each empty optional either null or left out as its kind says, and the
// nested usage, denial and hook-fragment shapes. Each kind is written once
// with every optional filled and once with every optional empty.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/events/frontend_event.hpp"
#include "core/json/parse.hpp"

namespace qz::agents {
namespace {

namespace fe = frontend_event;

// Every event in the table carries this session, so each expected text must hold
// "session_id":"sess-1" right before the kind's own members.
constexpr std::string_view kEventSession = "sess-1";

// Unwraps the parse result without checking it, so pass only literals known to be valid JSON. It
// builds the free-form members such as tool inputs, patches and capability lists.
json::Value event_json_of(std::string_view text) { return json::parse(text).value(); }

// Every count is a different number from 1 to 15, so two swapped members change the text. The
// order of the cache counts differs by level: the outer object writes creation (3) before read
// (4), while an iteration writes read (9) before creation (10).
UsageInfo full_event_usage() {
  // Designated initializers must follow the declaration order, so reordering the members of these
  // structs breaks the build here. The second iteration is left default to show that an empty one
  // is still written, as an object with five nulls, and isn't dropped from the array.
  return UsageInfo{
      .input_tokens = 1,
      .output_tokens = 2,
      .cache_creation_input_tokens = 3,
      .cache_read_input_tokens = 4,
      .service_tier = "standard",
      .server_tool_use = ServerToolUse{.web_search_requests = 5, .web_fetch_requests = 6},
      .iterations = std::vector<UsageIteration>{UsageIteration{.input_tokens = 7,
                                                               .output_tokens = 8,
                                                               .cache_read_input_tokens = 9,
                                                               .cache_creation_input_tokens = 10,
                                                               .type = "message"},
                                                UsageIteration{}},
      .reasoning_output_tokens = 11,
      .model_context_window = 12,
      .cumulative_input_tokens = 13,
      .cumulative_output_tokens = 14,
      .cumulative_reasoning_output_tokens = 15,
  };
}

// Present but holding nothing: the null members and no Codex counts.
UsageInfo bare_event_usage() {
  // Both optionals are engaged, which is not the same as UsageInfo{}: here the text has an object
  // with two null counts and "iterations":[], while UsageInfo{} gives "server_tool_use":null and
  // no iterations key.
  return UsageInfo{.server_tool_use = ServerToolUse{}, .iterations = std::vector<UsageIteration>{}};
}

// Two entries show that list order is kept. The first has an object as input, the second a null
// value, which must still be written as "tool_input":null. Both denial kinds share this list, so
// their expected texts differ only in the type.
std::vector<PermissionDenial> two_event_denials() {
  return {PermissionDenial{
              .tool_name = "Bash", .tool_use_id = "tu-1", .tool_input = event_json_of(R"({"command":"rm -rf /"})")},
          PermissionDenial{.tool_name = "Write", .tool_use_id = "tu-2", .tool_input = json::Value()}};
}

// One row of the table: the event to write and the exact text it must give. The name only labels a
// failure, so nothing but readability depends on it.
struct EventCase {
  std::string name;
  FrontendEvent event;
  std::string expected;
  // Empty means the envelope has no agent_id key at all. This is a view, so it must point at text
  // that outlives the table; the cases below pass string literals.
  std::string_view agent_id = {};
};

// Builds the whole table afresh on each call. Both tests walk it: one compares the texts, the
// other checks that each alternative of the variant turns up at least once, so a new case serves
// both.
std::vector<EventCase> event_cases() {
  std::vector<EventCase> out;
  // Takes the event as the variant, so a case can pass a concrete kind and let it convert. The
  // strings and the event are moved into the row, while the agent id stays a view.
  const auto add = [&](std::string name, FrontendEvent event, std::string expected, std::string_view agent_id = {}) {
    out.push_back(EventCase{std::move(name), std::move(event), std::move(expected), agent_id});
  };
  // With both optionals filled the effort follows the model, which fixes their order; the empty
  // case can't show it because one key is gone there.
  add("session_init_full", fe::SessionInit{kEventSession, "opus", "high"},
      R"json({"type":"session_init","session_id":"sess-1","model":"opus","thinking_effort":"high"})json");
  // The two optionals of this kind behave differently when empty: model stays as null,
  // thinking_effort disappears. Giving both the same treatment would break this text.
  add("session_init_empty", fe::SessionInit{kEventSession, std::nullopt, std::nullopt},
      R"json({"type":"session_init","session_id":"sess-1","model":null})json");
  add("text_delta_escaped", fe::TextDelta{kEventSession, "say \"hi\"\n\t\\ \x01 é /"},
      R"json({"type":"text_delta","session_id":"sess-1","text":"say \"hi\"\n\t\\ \u0001 é /"})json");
  // A given agent id goes between type and session_id, not at the end. The plain text_delta case
  // above shows that the key is missing when no id is given.
  add("text_delta_codex", fe::TextDelta{kEventSession, "x"},
      R"json({"type":"text_delta","agent_id":"codex","session_id":"sess-1","text":"x"})json", "codex");
  // The finished text goes under full_text, not under text as in the delta, so a reader can't
  // treat the two kinds alike.
  add("text_complete", fe::TextComplete{kEventSession, "all of it"},
      R"json({"type":"text_complete","session_id":"sess-1","full_text":"all of it"})json");
  add("thinking_delta", fe::ThinkingDelta{kEventSession, "hmm"},
      R"json({"type":"thinking_delta","session_id":"sess-1","thinking":"hmm"})json");
  // As with the text kinds, the key changes from thinking in the delta to full_thinking on
  // completion.
  add("thinking_complete", fe::ThinkingComplete{kEventSession, "hmm, done"},
      R"json({"type":"thinking_complete","session_id":"sess-1","full_thinking":"hmm, done"})json");
  add("agent_preparing", fe::AgentPreparing{kEventSession, "tu-1"},
      R"json({"type":"agent_preparing","session_id":"sess-1","tool_use_id":"tu-1"})json");
  // The input is embedded as JSON, not as a quoted string. The mixed array checks that a negative
  // number, a fraction, null and a boolean keep their form and order inside a nested value.
  add("tool_use_start",
      fe::ToolUseStart{kEventSession, "tu-1", "Bash", event_json_of(R"({"command":"ls","n":[1,-2,0.5,null,true]})")},
      R"json({"type":"tool_use_start","session_id":"sess-1","tool_use_id":"tu-1","tool_name":"Bash","tool_input":{"command":"ls","n":[1,-2,0.5,null,true]}})json");
  // tool_input is a JSON value, not an optional, so a null one is real content and its key must
  // stay.
  add("tool_use_start_null_input", fe::ToolUseStart{kEventSession, "tu-1", "Bash", json::Value()},
      R"json({"type":"tool_use_start","session_id":"sess-1","tool_use_id":"tu-1","tool_name":"Bash","tool_input":null})json");
  add("tool_result_full", fe::ToolResult{kEventSession, "tu-1", "out", true},
      R"json({"type":"tool_result","session_id":"sess-1","tool_use_id":"tu-1","content":"out","is_error":true})json");
  // A result without content keeps the key as null, so it can be told from an empty string.
  // is_error is a plain bool and is written even when false.
  add("tool_result_empty", fe::ToolResult{kEventSession, "tu-1", std::nullopt, false},
      R"json({"type":"tool_result","session_id":"sess-1","tool_use_id":"tu-1","content":null,"is_error":false})json");
  // The fraction 1.5 and a filled content_delta fix the number form and put the delta last.
  add("tool_progress_full", fe::ToolProgress{kEventSession, "tu-1", "Bash", 1.5, "more"},
      R"json({"type":"tool_progress","session_id":"sess-1","tool_use_id":"tu-1","tool_name":"Bash","elapsed_seconds":1.5,"content_delta":"more"})json");
  // elapsed_seconds is written as a floating-point number, so the 0 given here comes out as 0.0.
  // An empty content_delta is left out, not written as null.
  add("tool_progress_empty", fe::ToolProgress{kEventSession, "tu-1", "Bash", 0, std::nullopt},
      R"json({"type":"tool_progress","session_id":"sess-1","tool_use_id":"tu-1","tool_name":"Bash","elapsed_seconds":0.0})json");
  add("subagent_progress_full", fe::SubagentProgress{kEventSession, "tu-1", 3, 4000, "reading"},
      R"json({"type":"subagent_progress","session_id":"sess-1","tool_use_id":"tu-1","tool_count":3,"token_count":4000,"current_activity":"reading"})json");
  // All three optionals stay as null here, so a progress event has the same set of keys whether or
  // not anything is known yet.
  add("subagent_progress_empty", fe::SubagentProgress{kEventSession, "tu-1", std::nullopt, std::nullopt, std::nullopt},
      R"json({"type":"subagent_progress","session_id":"sess-1","tool_use_id":"tu-1","tool_count":null,"token_count":null,"current_activity":null})json");
  add("subagent_started_full", fe::SubagentStarted{kEventSession, "tu-1", "find it", "explorer", "haiku"},
      R"json({"type":"subagent_started","session_id":"sess-1","tool_use_id":"tu-1","description":"find it","subagent_type":"explorer","model":"haiku"})json");
  // Only model is optional, and it is left out when empty. The description and the subagent type
  // are always written.
  add("subagent_started_empty", fe::SubagentStarted{kEventSession, "tu-1", "find it", "explorer", std::nullopt},
      R"json({"type":"subagent_started","session_id":"sess-1","tool_use_id":"tu-1","description":"find it","subagent_type":"explorer"})json");
  add("subagent_complete_full", fe::SubagentComplete{kEventSession, "tu-1", 3, 4000, "haiku", "completed"},
      R"json({"type":"subagent_complete","session_id":"sess-1","tool_use_id":"tu-1","tool_count":3,"token_count":4000,"model":"haiku","status":"completed"})json");
  // Both treatments meet in one kind: the two counts stay as null, while model and status are left
  // out.
  add("subagent_complete_empty",
      fe::SubagentComplete{kEventSession, "tu-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      R"json({"type":"subagent_complete","session_id":"sess-1","tool_use_id":"tu-1","tool_count":null,"token_count":null})json");
  // The patch is written as the object it was given, so the reader gets just the changed fields
  // nested under one key.
  add("task_updated", fe::TaskUpdated{kEventSession, "t-1", event_json_of(R"({"status":"done"})")},
      R"json({"type":"task_updated","session_id":"sess-1","task_id":"t-1","patch":{"status":"done"}})json");
  // The usage object comes last and is fully expanded, including the all-null second iteration and
  // the five counts from reasoning_output_tokens on, which are absent when empty.
  add("task_notification_full",
      fe::TaskNotification{kEventSession, "tu-1", "t-1", "completed", "all good", "/tmp/out.txt", full_event_usage()},
      R"json({"type":"task_notification","session_id":"sess-1","tool_use_id":"tu-1","task_id":"t-1","status":"completed","summary":"all good","output_file":"/tmp/out.txt","usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":4,"service_tier":"standard","server_tool_use":{"web_search_requests":5,"web_fetch_requests":6},"iterations":[{"input_tokens":7,"output_tokens":8,"cache_read_input_tokens":9,"cache_creation_input_tokens":10,"type":"message"},{"input_tokens":null,"output_tokens":null,"cache_read_input_tokens":null,"cache_creation_input_tokens":null,"type":null}],"reasoning_output_tokens":11,"model_context_window":12,"cumulative_input_tokens":13,"cumulative_output_tokens":14,"cumulative_reasoning_output_tokens":15}})json");
  // The outer and inner rules are independent: summary and output_file vanish, yet the engaged
  // usage is written with its null members. Its five trailing counts are left out, not null.
  add("task_notification_bare_usage",
      fe::TaskNotification{kEventSession, "tu-1", "t-1", "completed", std::nullopt, std::nullopt, bare_event_usage()},
      R"json({"type":"task_notification","session_id":"sess-1","tool_use_id":"tu-1","task_id":"t-1","status":"completed","usage":{"input_tokens":null,"output_tokens":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"service_tier":null,"server_tool_use":{"web_search_requests":null,"web_fetch_requests":null},"iterations":[]}})json");
  // An empty usage drops the whole key in this kind. In turn_complete an empty usage is written as
  // null, so the rule belongs to the kind and not to the usage type.
  add("task_notification_empty",
      fe::TaskNotification{kEventSession, "tu-1", "t-1", "failed", std::nullopt, std::nullopt, std::nullopt},
      R"json({"type":"task_notification","session_id":"sess-1","tool_use_id":"tu-1","task_id":"t-1","status":"failed"})json");
  // entries holds any JSON value; an array is passed here and must come out as an array, after the
  // two counts.
  add("workflow_progress_full",
      fe::WorkflowProgress{kEventSession, "tu-1", "t-1", "step", 900, 7, event_json_of(R"([{"a":1}])")},
      R"json({"type":"workflow_progress","session_id":"sess-1","tool_use_id":"tu-1","task_id":"t-1","description":"step","total_tokens":900,"tool_uses":7,"entries":[{"a":1}]})json");
  // The optional is engaged but holds JSON null, so the key is written as "entries":null. The next
  // case passes nullopt and the key is gone. Testing the value for null instead of testing the
  // optional would merge the two.
  add("workflow_progress_null_entries",
      fe::WorkflowProgress{kEventSession, "tu-1", "t-1", std::nullopt, std::nullopt, std::nullopt, json::Value()},
      R"json({"type":"workflow_progress","session_id":"sess-1","tool_use_id":"tu-1","task_id":"t-1","entries":null})json");
  add("workflow_progress_empty",
      fe::WorkflowProgress{kEventSession, "tu-1", "t-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      R"json({"type":"workflow_progress","session_id":"sess-1","tool_use_id":"tu-1","task_id":"t-1"})json");
  // The usage part equals the one in task_notification_full character for character, so the nested
  // shape must not depend on which kind contains it.
  add("usage_update_full", fe::UsageUpdate{kEventSession, full_event_usage()},
      R"json({"type":"usage_update","session_id":"sess-1","usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":4,"service_tier":"standard","server_tool_use":{"web_search_requests":5,"web_fetch_requests":6},"iterations":[{"input_tokens":7,"output_tokens":8,"cache_read_input_tokens":9,"cache_creation_input_tokens":10,"type":"message"},{"input_tokens":null,"output_tokens":null,"cache_read_input_tokens":null,"cache_creation_input_tokens":null,"type":null}],"reasoning_output_tokens":11,"model_context_window":12,"cumulative_input_tokens":13,"cumulative_output_tokens":14,"cumulative_reasoning_output_tokens":15}})json");
  // A default usage still gives an object, with five null members and "server_tool_use":null.
  // iterations and the later counts are missing altogether, which is how this differs from the
  // bare usage above.
  add("usage_update_empty", fe::UsageUpdate{kEventSession, UsageInfo{}},
      R"json({"type":"usage_update","session_id":"sess-1","usage":{"input_tokens":null,"output_tokens":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"service_tier":null,"server_tool_use":null}})json");
  add("compacting_status_full", fe::CompactingStatus{kEventSession, true, "compacted"},
      R"json({"type":"compacting_status","session_id":"sess-1","is_compacting":true,"compact_result":"compacted"})json");
  // compact_result is left out when empty, while is_compacting is written in both states.
  add("compacting_status_empty", fe::CompactingStatus{kEventSession, false, std::nullopt},
      R"json({"type":"compacting_status","session_id":"sess-1","is_compacting":false})json");
  add("compact_complete_full", fe::CompactComplete{kEventSession, "auto", 150000, 20000},
      R"json({"type":"compact_complete","session_id":"sess-1","trigger":"auto","pre_tokens":150000,"post_tokens":20000})json");
  // Unlike compact_result above, both token counts stay as null when unknown.
  add("compact_complete_empty", fe::CompactComplete{kEventSession, "manual", std::nullopt, std::nullopt},
      R"json({"type":"compact_complete","session_id":"sess-1","trigger":"manual","pre_tokens":null,"post_tokens":null})json");
  // Several number forms are fixed here: the whole-valued resets_at keeps its .0,
  // window_duration_mins is an integer and may be negative, and credits_balance is text, so 12.50
  // keeps its trailing zero.
  add("rate_limit_warning_full",
      fe::RateLimitWarning{kEventSession, 0.85, 1712345678.0, "five_hour", "org-1", 85.5, 14.5, -300, "5h", "12.50",
                           false, "pro", true, "allowed_warning", "rejected", true},
      R"json({"type":"rate_limit_warning","session_id":"sess-1","utilization":0.85,"resets_at":1712345678.0,"rate_limit_type":"five_hour","scope_id":"org-1","used_percent":85.5,"remaining_percent":14.5,"window_duration_mins":-300,"window_label":"5h","credits_balance":"12.50","credits_unlimited":false,"plan_type":"pro","warning":true,"rate_limit_status":"allowed_warning","overage_status":"rejected","is_using_overage":true})json");
  // Only utilization and warning can't be empty; the other members all stay as null. The tiny
  // utilization fixes the exponent form: 1e-7, neither padded to 1e-07 nor spelled out as a
  // decimal.
  add("rate_limit_warning_empty",
      fe::RateLimitWarning{kEventSession, 1e-7, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt,
                           std::nullopt, std::nullopt},
      R"json({"type":"rate_limit_warning","session_id":"sess-1","utilization":1e-7,"resets_at":null,"rate_limit_type":null,"scope_id":null,"used_percent":null,"remaining_percent":null,"window_duration_mins":null,"window_label":null,"credits_balance":null,"credits_unlimited":null,"plan_type":null,"warning":false,"rate_limit_status":null,"overage_status":null,"is_using_overage":null})json");
  // A resets_at with a fraction keeps it, .25 here, and provider_code is a string even when it
  // looks like a number.
  add("quota_exhausted_full",
      fe::QuotaExhausted{kEventSession, "rate_limit", "stream", "429", "limit reached", 1712345678.25, "seven_day",
                         false},
      R"json({"type":"quota_exhausted","session_id":"sess-1","reason":"rate_limit","source":"stream","provider_code":"429","message":"limit reached","resets_at":1712345678.25,"rate_limit_type":"seven_day","during_turn":false})json");
  // during_turn is the opposite of the full case, so a writer that always gave one fixed value
  // would fail one of the two.
  add("quota_exhausted_empty",
      fe::QuotaExhausted{kEventSession, "rate_limit", "stream", std::nullopt, "limit reached", std::nullopt,
                         std::nullopt, true},
      R"json({"type":"quota_exhausted","session_id":"sess-1","reason":"rate_limit","source":"stream","provider_code":null,"message":"limit reached","resets_at":null,"rate_limit_type":null,"during_turn":true})json");
  // Two ids appear side by side: session_id from the envelope and cli_session_id from the event.
  // Different values make a mix-up visible.
  add("cli_session_id", fe::CliSessionId{kEventSession, "cli-9"},
      R"json({"type":"cli_session_id","session_id":"sess-1","cli_session_id":"cli-9"})json");
  add("interrupt_result_full", fe::InterruptResult{kEventSession, false, "not running"},
      R"json({"type":"interrupt_result","session_id":"sess-1","success":false,"error":"not running"})json");
  // On success the error key is still there as null, so a reader should test success and not
  // whether the key exists. model_changed and effort_changed follow the same rule.
  add("interrupt_result_empty", fe::InterruptResult{kEventSession, true, std::nullopt},
      R"json({"type":"interrupt_result","session_id":"sess-1","success":true,"error":null})json");
  add("model_changed_full", fe::ModelChanged{kEventSession, "opus", false, "unknown model"},
      R"json({"type":"model_changed","session_id":"sess-1","model":"opus","success":false,"error":"unknown model"})json");
  add("model_changed_empty", fe::ModelChanged{kEventSession, "opus", true, std::nullopt},
      R"json({"type":"model_changed","session_id":"sess-1","model":"opus","success":true,"error":null})json");
  // A null output_styles is a value and keeps its key. acp is a real optional, filled here with an
  // object and written last.
  add("capabilities_discovered_full",
      fe::CapabilitiesDiscovered{kEventSession, event_json_of(R"(["opus"])"), event_json_of(R"([{"name":"/init"}])"),
                                 event_json_of("[]"), event_json_of(R"({"email":"a@b"})"), json::Value(),
                                 event_json_of(R"({"loadSession":true})")},
      R"json({"type":"capabilities_discovered","session_id":"sess-1","models":["opus"],"commands":[{"name":"/init"}],"agents":[],"account":{"email":"a@b"},"output_styles":null,"acp":{"loadSession":true}})json");
  // Empty arrays are written as [] and a null account as null, so the two are never folded into
  // one. Only acp disappears, because only it is passed as nullopt.
  add("capabilities_discovered_empty",
      fe::CapabilitiesDiscovered{kEventSession, event_json_of("[]"), event_json_of("[]"), event_json_of("[]"),
                                 json::Value(), event_json_of("[]"), std::nullopt},
      R"json({"type":"capabilities_discovered","session_id":"sess-1","models":[],"commands":[],"agents":[],"account":null,"output_styles":[]})json");
  add("process_error_full", fe::ProcessError{kEventSession, "overloaded", "overloaded_error", 529},
      R"json({"type":"process_error","session_id":"sess-1","error":"overloaded","error_code":"overloaded_error","api_error_status":529})json");
  // Both the code and the status are left out when empty, although error members of other kinds,
  // such as interrupt_result, stay as null.
  add("process_error_empty", fe::ProcessError{kEventSession, "gone", std::nullopt, std::nullopt},
      R"json({"type":"process_error","session_id":"sess-1","error":"gone"})json");
  // The usage object sits between duration_ms and cost_usd, not at the end, because members follow
  // their declared order. The expected text is therefore long, but only its middle repeats the
  // shared usage.
  add("turn_complete_full",
      fe::TurnComplete{kEventSession, 1200, full_event_usage(), 0.0123, 900, 2, "end_turn", "completed", "opus", 200000,
                       32000},
      R"json({"type":"turn_complete","session_id":"sess-1","duration_ms":1200,"usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":4,"service_tier":"standard","server_tool_use":{"web_search_requests":5,"web_fetch_requests":6},"iterations":[{"input_tokens":7,"output_tokens":8,"cache_read_input_tokens":9,"cache_creation_input_tokens":10,"type":"message"},{"input_tokens":null,"output_tokens":null,"cache_read_input_tokens":null,"cache_creation_input_tokens":null,"type":null}],"reasoning_output_tokens":11,"model_context_window":12,"cumulative_input_tokens":13,"cumulative_output_tokens":14,"cumulative_reasoning_output_tokens":15},"cost_usd":0.0123,"duration_api_ms":900,"num_turns":2,"stop_reason":"end_turn","terminal_reason":"completed","model_name":"opus","context_window":200000,"max_output_tokens":32000})json");
  // Of ten empty optionals only terminal_reason and model_name are left out; the other eight are
  // written as null, usage included. Take care when adding a member here, since either treatment
  // is possible.
  add("turn_complete_empty",
      fe::TurnComplete{kEventSession, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      R"json({"type":"turn_complete","session_id":"sess-1","duration_ms":null,"usage":null,"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":null,"context_window":null,"max_output_tokens":null})json");
  add("cli_denied_no_prompt_full", fe::CliDeniedNoPrompt{kEventSession, two_event_denials()},
      R"json({"type":"cli_denied_no_prompt","session_id":"sess-1","denials":[{"tool_name":"Bash","tool_use_id":"tu-1","tool_input":{"command":"rm -rf /"}},{"tool_name":"Write","tool_use_id":"tu-2","tool_input":null}]})json");
  // No denials gives an empty array, never null or a missing key, so a reader can loop over it
  // without a check.
  add("cli_denied_no_prompt_empty", fe::CliDeniedNoPrompt{kEventSession, {}},
      R"json({"type":"cli_denied_no_prompt","session_id":"sess-1","denials":[]})json");
  // Uses the same denial list as the kind above. Only the type text tells the two apart, so the
  // variant alternative must pick the right one.
  add("protected_path_deny_full", fe::ProtectedPathDeny{kEventSession, two_event_denials()},
      R"json({"type":"protected_path_deny","session_id":"sess-1","denials":[{"tool_name":"Bash","tool_use_id":"tu-1","tool_input":{"command":"rm -rf /"}},{"tool_name":"Write","tool_use_id":"tu-2","tool_input":null}]})json");
  add("protected_path_deny_empty", fe::ProtectedPathDeny{kEventSession, {}},
      R"json({"type":"protected_path_deny","session_id":"sess-1","denials":[]})json");
  // The exit code is signed and a negative one must survive as it is.
  add("process_exited_full", fe::ProcessExited{kEventSession, -9, "killed", 4500},
      R"json({"type":"process_exited","session_id":"sess-1","exit_code":-9,"stderr_tail":"killed","elapsed_ms":4500})json");
  // elapsed_ms is an integer, so zero is written as 0, in contrast to the 0.0 of elapsed_seconds
  // in tool_progress.
  add("process_exited_empty", fe::ProcessExited{kEventSession, std::nullopt, std::nullopt, 0},
      R"json({"type":"process_exited","session_id":"sess-1","exit_code":null,"stderr_tail":null,"elapsed_ms":0})json");
  // Entering carries its text under review and leaving under final_review, so these two kinds
  // can't share one writer for the last key.
  add("review_mode_entered", fe::ReviewModeEntered{kEventSession, "item-1", "review the diff"},
      R"json({"type":"review_mode_entered","agent_id":"codex","session_id":"sess-1","item_id":"item-1","review":"review the diff"})json",
      "codex");
  add("review_mode_exited", fe::ReviewModeExited{kEventSession, "item-1", "looks fine"},
      R"json({"type":"review_mode_exited","agent_id":"codex","session_id":"sess-1","item_id":"item-1","final_review":"looks fine"})json",
      "codex");
  add("codex_plan_mode_changed", fe::CodexPlanModeChanged{kEventSession, true},
      R"json({"type":"codex_plan_mode_changed","agent_id":"codex","session_id":"sess-1","enabled":true})json", "codex");
  // The fragments keep the order given, and each is an object with hook_run_id before text. Two
  // different run ids show that each text stays with its own run.
  add("hook_prompt_full",
      fe::HookPrompt{kEventSession,
                     "item-1",
                     {fe::HookPromptFragment{"run-1", "first"}, fe::HookPromptFragment{"run-2", "second"}}},
      R"json({"type":"hook_prompt","session_id":"sess-1","item_id":"item-1","fragments":[{"hook_run_id":"run-1","text":"first"},{"hook_run_id":"run-2","text":"second"}]})json");
  add("hook_prompt_empty", fe::HookPrompt{kEventSession, "item-1", {}},
      R"json({"type":"hook_prompt","session_id":"sess-1","item_id":"item-1","fragments":[]})json");
  add("hook_status_full", fe::HookStatus{kEventSession, "run-1", "PreToolUse", "command", "completed", 35},
      R"json({"type":"hook_status","session_id":"sess-1","run_id":"run-1","event_name":"PreToolUse","kind":"command","status":"completed","duration_ms":35})json");
  // A hook still running has no duration yet, and that is written as null, not as 0.
  add("hook_status_empty", fe::HookStatus{kEventSession, "run-1", "PreToolUse", "command", "running", std::nullopt},
      R"json({"type":"hook_status","session_id":"sess-1","run_id":"run-1","event_name":"PreToolUse","kind":"command","status":"running","duration_ms":null})json");
  add("mcp_startup_status_full", fe::McpStartupStatus{kEventSession, "files", "failed", "no such binary"},
      R"json({"type":"mcp_startup_status","session_id":"sess-1","name":"files","status":"failed","error":"no such binary"})json");
  // A server that started well still carries the error key, with null in it.
  add("mcp_startup_status_empty", fe::McpStartupStatus{kEventSession, "files", "ready", std::nullopt},
      R"json({"type":"mcp_startup_status","session_id":"sess-1","name":"files","status":"ready","error":null})json");
  add("effort_changed_full", fe::EffortChanged{kEventSession, "high", false, "unsupported"},
      R"json({"type":"effort_changed","session_id":"sess-1","effort":"high","success":false,"error":"unsupported"})json");
  add("effort_changed_empty", fe::EffortChanged{kEventSession, "low", true, std::nullopt},
      R"json({"type":"effort_changed","session_id":"sess-1","effort":"low","success":true,"error":null})json");
  add("codex_service_tier_changed_full", fe::CodexServiceTierChanged{kEventSession, "flex"},
      R"json({"type":"codex_service_tier_changed","session_id":"sess-1","service_tier":"flex"})json");
  // An empty tier is written as null, so clearing the tier is visible to the reader. Leaving the
  // key out would make the event say nothing.
  add("codex_service_tier_changed_empty", fe::CodexServiceTierChanged{kEventSession, std::nullopt},
      R"json({"type":"codex_service_tier_changed","session_id":"sess-1","service_tier":null})json");
  add("session_notice", fe::SessionNotice{kEventSession, "could not restore"},
      R"json({"type":"session_notice","session_id":"sess-1","message":"could not restore"})json");
  // The wire key is namespace, a reserved word in C++, so the struct member can't have the same
  // name as its key.
  add("dynamic_tool_call_denied_full", fe::DynamicToolCallDenied{kEventSession, "open_file", "editor"},
      R"json({"type":"dynamic_tool_call_denied","session_id":"sess-1","tool":"open_file","namespace":"editor"})json");
  add("dynamic_tool_call_denied_empty", fe::DynamicToolCallDenied{kEventSession, "open_file", std::nullopt},
      R"json({"type":"dynamic_tool_call_denied","session_id":"sess-1","tool":"open_file","namespace":null})json");
  add("auth_token_refresh_requested_full", fe::AuthTokenRefreshRequested{kEventSession, "acct-1", "unauthorized"},
      R"json({"type":"auth_token_refresh_requested","session_id":"sess-1","previous_account_id":"acct-1","reason":"unauthorized"})json");
  // The empty optional comes before the required reason, so its null also holds the place in the
  // member order.
  add("auth_token_refresh_requested_empty", fe::AuthTokenRefreshRequested{kEventSession, std::nullopt, "unauthorized"},
      R"json({"type":"auth_token_refresh_requested","session_id":"sess-1","previous_account_id":null,"reason":"unauthorized"})json");
  return out;
}

// Compares whole strings, so a change in key order, spacing or number form fails here even if the
// JSON would mean the same.
TEST(FrontendEventJson, EveryKindWritesItsFixedText) {
  for (const EventCase& c : event_cases()) {
    // A new string for each case, so text from one event can't run into the next comparison.
    std::string text;
    write_frontend_event(text, c.event, c.agent_id);
    // EXPECT lets the loop go on after a mismatch, so one run lists every kind that changed, each
    // with its name.
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

// A kind added to the variant needs its case here.
TEST(FrontendEventJson, TheTableCoversEveryKind) {
  // One flag per alternative of the variant. The size comes from the type, so a newly added kind
  // starts as unseen without any edit here.
  std::vector<bool> seen(std::variant_size_v<FrontendEvent>, false);
  for (const EventCase& c : event_cases()) seen[c.event.index()] = true;
  // The number in the message is the zero-based position in the variant's list of types; count
  // along that list to find the kind without a case.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "no case for kind " << i;
}

}  // namespace
}  // namespace qz::agents
