// Turn ends, error notifications, token usage and rate limits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/codex/translation/translation_harness.hpp"

namespace qz::agents::codex::testing {
namespace {

using ::testing::ElementsAreArray;

// One scripted run on a fresh translation state. Rows are written so that later notifications meet
// what earlier ones left behind, such as started items or known rate-limit scopes; reordering a
// row's notifications changes its result.
struct TurnCase {
  // Ends up in the GoogleTest name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  // Zero means that no window is configured, and the reported one is then used: 258400 stays
  // 258400. With 200000 configured, a report of 258400 comes out as 200000, and so does an update
  // that reports no window at all. Only usage_update shows this; turn_complete carries the
  // contextWindow of its own notification.
  std::uint64_t configured_context_window;
  // Rate limits show how state carries over. The first patch names the scope "  codex ", whose
  // spaces are kept, with primary at 10 percent. The second names no scope, and as just one is
  // known it merges there: primary is sent again with 10.0, now with the balance "12.5", followed
  // by the new secondary window. In AmbiguousScopeIsUsedUnmerged both "a" and "b" are known by
  // then, so the patch without a limitId has no single scope to join and gives no event.
  std::vector<Notification> notifications;
  // May be longer or shorter than `notifications`. A usage limit error gives process_error and
  // then quota_exhausted, but with willRetry true only process_error. A refused command gives a
  // failed tool_result and a process_error, while a refused edit gives one protected_path_deny
  // listing each of its changes. A fileChange with an empty change list gives no tool_use_start,
  // yet its path still appears in the later denial. A tokenUsage whose `last` is null gives
  // nothing.
  std::vector<std::string> expected;
};

// Has no members; each case builds its own harness, because leftover rate-limit scopes would turn
// a patch without a limitId from a clear case into an ambiguous one.
class CodexTurnAndUsageTest : public ::testing::TestWithParam<TurnCase> {};

TEST_P(CodexTurnAndUsageTest, GivesTheExpectedEvents) {
  TranslationHarness harness;
  // Runs before the first notification, since usage updates take the window at the time they are
  // translated. It is called for zero too, so the rows with 0 also check that a zero override
  // counts as none.
  harness.state.set_context_window_override(GetParam().configured_context_window);
  // A text comparison in order, so null fields must be written out where the event has them, and
  // left out where it does not: model_context_window is absent when no window is known, while
  // context_window is null.
  EXPECT_THAT(run_notifications(harness, GetParam().notifications), ElementsAreArray(GetParam().expected));
}

// A camelCase key wins over its snake_case twin even when its value has the wrong type:
// inputTokens 12 beats input_tokens 99, and outputTokens "12" gives null rather than the 5 of
// output_tokens. Durations of 1.5 and -3 become null, and a usage of 7 gives an object full of
// nulls instead of null. Percentages are clamped: 130 gives used 100.0, remaining 0.0 and a
// warning, and -5 gives 0.0. In ReachedLimits an unknown reached type adds no quota_exhausted, but
// the scope stays "rejected" and keeps its earlier reset time and label.
const TurnCase kTurnCases[] = {
    {"TurnStatusesAndNumbers", 0,
     {{"turn/completed", R"({"turn":{"status":"failed","durationMs":1.5,"costUsd":2,"model":"gpt-5.1-codex","contextWindow":400000}})"},
      {"turn/completed", R"({"turn":{"status":"interrupted","durationMs":-3,"durationApiMs":7,"maxOutputTokens":128000}})"},
      {"turn/completed", R"({"status":"completed","usage":{"inputTokens":12,"input_tokens":99,"outputTokens":"12","output_tokens":5,"cache_read_input_tokens":3}})"},
      {"turn/completed", R"({"turn":{"usage":7}})"}},
     {R"({"type":"turn_complete","duration_ms":null,"usage":null,"cost_usd":2.0,"duration_api_ms":null,"num_turns":null,"stop_reason":"failed","terminal_reason":"turn_failed","model_name":"gpt-5.1-codex","context_window":400000,"max_output_tokens":null})",
      R"({"type":"turn_complete","duration_ms":null,"usage":null,"cost_usd":null,"duration_api_ms":7,"num_turns":null,"stop_reason":"interrupted","terminal_reason":"aborted_streaming","context_window":null,"max_output_tokens":128000})",
      R"({"type":"turn_complete","duration_ms":null,"usage":{"input_tokens":12,"output_tokens":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":3,"service_tier":null,"server_tool_use":null},"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":"completed","context_window":null,"max_output_tokens":null})",
      R"({"type":"turn_complete","duration_ms":null,"usage":{"input_tokens":null,"output_tokens":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"service_tier":null,"server_tool_use":null},"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":null,"context_window":null,"max_output_tokens":null})"}},
    {"ErrorKinds", 0,
     {{"error", R"({"error":{"message":"limit","codexErrorInfo":"USAGELIMITEXCEEDED"},"willRetry":false})"},
      {"error", R"({"error":{"message":"limit","codexErrorInfo":"usageLimitExceeded"},"willRetry":true})"},
      {"error", R"({"error":{"message":"expired","codexErrorInfo":{"type":"unauthorized"}}})"},
      {"error", R"({"error":{"message":"too long","codexErrorInfo":{"contextWindowExceeded":{}}}})"},
      {"error", R"({"error":"boom"})"},
      {"error", R"({"message":"plain","codexErrorInfo":{}})"}},
     {R"({"type":"process_error","error":"limit"})",
      R"({"type":"quota_exhausted","reason":"usage_limit","source":"codex_error","provider_code":"USAGELIMITEXCEEDED","message":"limit","resets_at":null,"rate_limit_type":"USAGELIMITEXCEEDED","during_turn":true})",
      R"({"type":"process_error","error":"limit"})",
      R"j({"type":"process_error","error":"Codex authentication expired. Run `codex login` in a terminal, then retry. (expired)"})j",
      R"({"type":"process_error","error":"Codex context window exceeded: too long"})",
      R"({"type":"process_error","error":"Codex error"})", R"({"type":"process_error","error":"plain"})"}},
    {"SandboxRefusals", 0,
     {{"item/started", R"({"item":{"type":"commandExecution","id":"c"}})"},
      {"error", R"({"error":{"message":"denied","itemId":"c","codexErrorInfo":"sandboxError"}})"},
      {"item/started", R"({"item":{"type":"fileChange","id":"f","changes":[],"path":"/w/x"}})"},
      {"error", R"({"error":{"message":"denied","itemId":"f","codexErrorInfo":"sandboxError"}})"},
      {"item/started", R"({"item":{"type":"fileChange","id":"g","changes":[{"path":"/w/a"},{"path":"/w/b","kind":{"type":"add"}}]}})"},
      {"error", R"({"error":{"message":"denied","itemId":"g","codexErrorInfo":"sandboxError"}})"},
      {"error", R"({"error":{"message":"denied","itemId":"never","codexErrorInfo":"sandboxError"}})"}},
     {R"({"type":"tool_use_start","tool_use_id":"c","tool_name":"Bash","tool_input":{"command":"","cwd":""}})",
      R"({"type":"tool_result","tool_use_id":"c","content":"Sandbox denied: denied\n\nCommand: (unknown command)\n\nHint: switch Policy to `danger-full-access` if you want Codex to run this.","is_error":true})",
      R"j({"type":"process_error","error":"Sandbox denied `(unknown command)`. Codex can't reach the host for this command. Switch the Policy pill to `danger-full-access` to allow it, then retry. (denied)"})j",
      R"({"type":"protected_path_deny","denials":[{"tool_name":"Write","tool_use_id":"f","tool_input":{"file_path":"/w/x"}}]})",
      R"({"type":"tool_use_start","tool_use_id":"g:change:0","tool_name":"Edit","tool_input":{"path":"/w/a","move_path":null,"kind":"update","diff":null}})",
      R"({"type":"tool_use_start","tool_use_id":"g:change:1","tool_name":"Write","tool_input":{"path":"/w/b","move_path":null,"kind":"add","diff":null}})",
      R"({"type":"protected_path_deny","denials":[{"tool_name":"Edit","tool_use_id":"g:change:0","tool_input":{"file_path":"/w/a","move_path":null}},{"tool_name":"Write","tool_use_id":"g:change:1","tool_input":{"file_path":"/w/b","move_path":null}}]})",
      R"({"type":"process_error","error":"Codex sandbox denied an operation: denied"})"}},
    {"TokenUsageAndTheConfiguredWindow", 200000,
     {{"thread/tokenUsage/updated", R"({"tokenUsage":{"last":{"inputTokens":100,"outputTokens":20,"input_tokens":5},"total":{"inputTokens":5000},"modelContextWindow":258400}})"},
      {"thread/tokenUsage/updated", R"({"tokenUsage":{"total":{"inputTokens":5000}}})"},
      {"thread/tokenUsage/updated", R"({"tokenUsage":{"last":null}})"}},
     {R"({"type":"usage_update","usage":{"input_tokens":100,"output_tokens":20,"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"service_tier":null,"server_tool_use":null,"model_context_window":200000,"cumulative_input_tokens":5000}})",
      R"({"type":"usage_update","usage":{"input_tokens":null,"output_tokens":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"service_tier":null,"server_tool_use":null,"model_context_window":200000}})"}},
    // A turn ends with its own usage only: without one its token reports,
    // already sent as usage_update, are not sent again.
    {"TurnEndsWithItsOwnUsageOnly", 0,
     {{"turn/started", R"({"turn":{"id":"t1"}})"},
      {"thread/tokenUsage/updated", R"({"tokenUsage":{"last":{"inputTokens":20,"outputTokens":5,"cachedInputTokens":3}}})"},
      {"turn/completed", R"({"turn":{"id":"t1","status":"completed"}})"},
      {"thread/tokenUsage/updated", R"({"tokenUsage":{"last":{"inputTokens":9}}})"},
      {"turn/completed", R"({"turn":{"id":"t2","status":"completed","usage":{"inputTokens":1}}})"}},
     {R"({"type":"usage_update","usage":{"input_tokens":20,"output_tokens":5,"cache_creation_input_tokens":null,"cache_read_input_tokens":3,"service_tier":null,"server_tool_use":null}})",
      R"({"type":"turn_complete","duration_ms":null,"usage":null,"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":"completed","context_window":null,"max_output_tokens":null})",
      R"({"type":"usage_update","usage":{"input_tokens":9,"output_tokens":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"service_tier":null,"server_tool_use":null}})",
      R"({"type":"turn_complete","duration_ms":null,"usage":{"input_tokens":1,"output_tokens":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"service_tier":null,"server_tool_use":null},"cost_usd":null,"duration_api_ms":null,"num_turns":null,"stop_reason":"completed","context_window":null,"max_output_tokens":null})"}},
    {"ReportedWindowWithoutAConfiguredOne", 0,
     {{"thread/tokenUsage/updated", R"({"tokenUsage":{"last":{},"modelContextWindow":258400}})"}},
     {R"({"type":"usage_update","usage":{"input_tokens":null,"output_tokens":null,"cache_creation_input_tokens":null,"cache_read_input_tokens":null,"service_tier":null,"server_tool_use":null,"model_context_window":258400}})"}},
    {"RateLimitPatchesMergePerScope", 0,
     {{"account/rateLimits/updated", R"({"rateLimits":{"limitId":"  codex ","primary":{"usedPercent":10}}})"},
      {"account/rateLimits/updated", R"({"rateLimits":{"secondary":{"usedPercent":130,"resetsAt":99,"windowDurationMins":60},"credits":{"balance":12.5,"unlimited":true}}})"}},
     {R"({"type":"rate_limit_warning","utilization":0.1,"resets_at":null,"rate_limit_type":"primary","used_percent":10.0,"remaining_percent":90.0,"window_duration_mins":null,"window_label":null,"scope_id":"  codex ","credits_balance":null,"credits_unlimited":null,"plan_type":null,"warning":false,"rate_limit_status":null,"overage_status":null,"is_using_overage":null})",
      R"({"type":"rate_limit_warning","utilization":0.1,"resets_at":null,"rate_limit_type":"primary","used_percent":10.0,"remaining_percent":90.0,"window_duration_mins":null,"window_label":null,"scope_id":"  codex ","credits_balance":"12.5","credits_unlimited":true,"plan_type":null,"warning":false,"rate_limit_status":null,"overage_status":null,"is_using_overage":null})",
      R"({"type":"rate_limit_warning","utilization":1.0,"resets_at":99.0,"rate_limit_type":"secondary","used_percent":100.0,"remaining_percent":0.0,"window_duration_mins":60,"window_label":null,"scope_id":"  codex ","credits_balance":"12.5","credits_unlimited":true,"plan_type":null,"warning":true,"rate_limit_status":null,"overage_status":null,"is_using_overage":null})"}},
    {"AmbiguousScopeIsUsedUnmerged", 0,
     {{"account/rateLimits/updated", R"({"rateLimits":{"limitId":"a","primary":{"usedPercent":-5}}})"},
      {"account/rateLimits/updated", R"({"rateLimits":{"limitId":"b"}})"},
      {"account/rateLimits/updated", R"({"rateLimits":{"primary":{"usedPercent":50}}})"}},
     {R"({"type":"rate_limit_warning","utilization":0.0,"resets_at":null,"rate_limit_type":"primary","used_percent":0.0,"remaining_percent":100.0,"window_duration_mins":null,"window_label":null,"scope_id":"a","credits_balance":null,"credits_unlimited":null,"plan_type":null,"warning":false,"rate_limit_status":null,"overage_status":null,"is_using_overage":null})"}},
    {"ReachedLimits", 0,
     {{"account/rateLimits/updated", R"({"rateLimits":{"limitId":"codex","limitName":"Codex","rateLimitReachedType":"rate_limit_reached","primary":{"usedPercent":40,"resetsAt":1766048400},"credits":{"balance":12}}})"},
      {"account/rateLimits/updated", R"({"rateLimits":{"limitId":"codex","rateLimitReachedType":"something_new","primary":{"usedPercent":40}}})"},
      {"account/rateLimits/updated", R"({"rateLimits":{"limitId":"other","rateLimitReachedType":"workspace_member_credits_depleted"}})"}},
     {R"({"type":"rate_limit_warning","utilization":0.4,"resets_at":1766048400.0,"rate_limit_type":"primary","used_percent":40.0,"remaining_percent":60.0,"window_duration_mins":null,"window_label":"Codex","scope_id":"codex","credits_balance":"12","credits_unlimited":null,"plan_type":null,"warning":true,"rate_limit_status":"rejected","overage_status":null,"is_using_overage":null})",
      R"({"type":"quota_exhausted","reason":"usage_limit","source":"codex_rate_limits","provider_code":"rate_limit_reached","message":"Codex account limit reached: rate_limit_reached","resets_at":1766048400.0,"rate_limit_type":"rate_limit_reached","during_turn":true})",
      R"({"type":"rate_limit_warning","utilization":0.4,"resets_at":1766048400.0,"rate_limit_type":"primary","used_percent":40.0,"remaining_percent":60.0,"window_duration_mins":null,"window_label":"Codex","scope_id":"codex","credits_balance":"12","credits_unlimited":null,"plan_type":null,"warning":true,"rate_limit_status":"rejected","overage_status":null,"is_using_overage":null})",
      R"({"type":"quota_exhausted","reason":"credits_depleted","source":"codex_rate_limits","provider_code":"workspace_member_credits_depleted","message":"Codex account limit reached: workspace_member_credits_depleted","resets_at":null,"rate_limit_type":"workspace_member_credits_depleted","during_turn":true})"}},
};

// Names each test after its row instead of its index, so a failure points at the row and a filter
// survives inserted rows.
INSTANTIATE_TEST_SUITE_P(Cases, CodexTurnAndUsageTest, ::testing::ValuesIn(kTurnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The current turn id follows the own thread's turns only.
TEST(CodexTurnBookkeepingTest, ChildTurnsLeaveTheCurrentTurnAlone) {
  // The own thread has to be known before the child's turn end arrives, because only then can a
  // thread id mark a notification as foreign.
  TranslationHarness harness;
  (void)harness.translate("thread/started", R"({"thread":{"id":"own"}})");
  (void)harness.translate("turn/started", R"({"threadId":"own","turn":{"id":"t1"}})");
  // The id comes from the turn object of turn/started, and is the starting point for the two
  // checks that follow.
  EXPECT_EQ(harness.state.active_turn_id(), "t1");
  // With "own" known, a turn end from "child" must not tell the interface that the session's turn
  // is over.
  EXPECT_TRUE(harness.translate("turn/completed", R"({"threadId":"child","turn":{"status":"completed"}})").empty());
  // Read again because silence is not enough: the translation could drop the event and still have
  // cleared the id, leaving a running turn without one.
  EXPECT_EQ(harness.state.active_turn_id(), "t1");
  // This turn end has neither a turn object nor an id, so the thread alone decides that it ends
  // t1. It still gives its one event.
  EXPECT_EQ(harness.translate("turn/completed", R"({"threadId":"own"})").size(), 1u);
  // After the own turn ends the id is absent, not an empty string, so callers can tell "no turn"
  // by has_value().
  EXPECT_FALSE(harness.state.active_turn_id().has_value());
}

}  // namespace
}  // namespace qz::agents::codex::testing
