// The small readers: rate-limit merge, error kinds, child-agent types, hook
// status and MCP start-up events.

#include <gtest/gtest.h>

#include "agents/codex/translation/codex_event_builders.hpp"
#include "agents/codex/translation/translation_harness.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::codex::testing {
namespace {

// The result is dereferenced unchecked, so the text passed in must be valid JSON.
json::Value parse_json(std::string_view text) { return *json::parse(text); }

// A null may clear only the two windows and the reached type at the top.
TEST(CodexRateLimitMergeTest, MergesPatchesAsDocumented) {
  struct Case {
    const char* stored;
    const char* patch;
    const char* merged;
  };
  // Windows merge member by member: usedPercent goes from 40 to 55 while resetsAt 100 survives,
  // and a null inside a window changes nothing. A null for credits leaves a stored balance alone
  // but is written when no credits were stored. A stored value that is not an object gives way to
  // the patch, and a null patch changes nothing. The comparison is on text, so member order counts
  // too: a replaced member keeps its stored place.
  const Case cases[] = {
      {R"({"primary":{"usedPercent":40,"resetsAt":100},"secondary":{"usedPercent":10}})",
       R"({"primary":{"usedPercent":55},"secondary":null})", R"({"primary":{"usedPercent":55,"resetsAt":100},"secondary":null})"},
      {R"({"credits":{"balance":"3"}})", R"({"credits":null})", R"({"credits":{"balance":"3"}})"},
      {R"({"limitId":"a"})", R"({"credits":null,"rateLimitReachedType":null})",
       R"({"limitId":"a","credits":null,"rateLimitReachedType":null})"},
      {R"({"primary":{"resetsAt":100}})", R"({"primary":{"resetsAt":null}})", R"({"primary":{"resetsAt":100}})"},
      {R"({"rateLimitReachedType":"rate_limit_reached","planType":"plus"})",
       R"({"planType":"pro","rateLimitReachedType":null})", R"({"rateLimitReachedType":null,"planType":"pro"})"},
      {"null", R"({"limitId":"a"})", R"({"limitId":"a"})"},
      {R"("text")", R"({"limitId":"a"})", R"({"limitId":"a"})"},
      {R"({"limitId":"a"})", "null", R"({"limitId":"a"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    // The merge changes its first argument in place, so each row parses its own copy.
    json::Value stored = parse_json(c.stored);
    merge_rate_limit_snapshot(stored, parse_json(c.patch));
    EXPECT_EQ(json::to_string(stored), c.merged);
  }
}

TEST(CodexEventReadersTest, ErrorKindsAndChildAgentTypes) {
  // The kind comes from a plain string, from the type member of an object, or else from the
  // object's key, as with httpConnectionFailed. An empty object, a null or a missing member gives
  // no kind.
  EXPECT_EQ(codex_error_kind(parse_json(R"({"codexErrorInfo":"usageLimitExceeded"})")), "usageLimitExceeded");
  EXPECT_EQ(codex_error_kind(parse_json(R"({"codexErrorInfo":{"type":"sandboxError","x":1}})")), "sandboxError");
  EXPECT_EQ(codex_error_kind(parse_json(R"({"codexErrorInfo":{"httpConnectionFailed":{"status":502}}})")),
            "httpConnectionFailed");
  EXPECT_EQ(codex_error_kind(parse_json(R"({"codexErrorInfo":{}})")), std::nullopt);
  EXPECT_EQ(codex_error_kind(parse_json(R"({"codexErrorInfo":null})")), std::nullopt);
  EXPECT_EQ(codex_error_kind(parse_json(R"({"message":"x"})")), std::nullopt);

  // The type is the last non-empty piece after splitting at slashes and colons: "worker:" ends in
  // an empty piece, so worker is taken. With no piece left it is agent, while the description
  // keeps the path unchanged.
  const std::pair<const char*, const char*> types[] = {
      {"root/explorer", "explorer"}, {"worker:", "worker"}, {"a/b:c", "c"}, {"", "agent"}, {"/:/", "agent"}};
  for (const auto& [path, type] : types) {
    const auto event = subagent_started_event(kSession, "t", path);
    const auto& started = std::get<agents::frontend_event::SubagentStarted>(event);
    EXPECT_EQ(started.subagent_type, type) << path;
    EXPECT_EQ(started.description, path);
  }
}

TEST(CodexEventReadersTest, HookStatusMcpStartupAndPlanMode) {
  // All notifications below share this harness. The helper joins the events of one call into one
  // string, so an empty string means no event, and an unexpected second event would show up in the
  // comparison.
  TranslationHarness harness;
  auto compact = [&](std::string_view method, std::string_view params) {
    std::string joined;
    for (std::string& line : harness.translate(method, params)) joined += compact_event(std::move(line));
    return joined;
  };
  EXPECT_EQ(compact("hook/started", "{}"),
            R"({"type":"hook_status","run_id":"","event_name":"","kind":"started","status":"","duration_ms":null})");
  // A fractional duration is reported as null, not rounded; the whole number 40 in the next check
  // passes through.
  EXPECT_EQ(compact("hook/completed", R"({"run":{"id":"r","eventName":"Stop","status":"ok","durationMs":12.5}})"),
            R"({"type":"hook_status","run_id":"r","event_name":"Stop","kind":"completed","status":"ok","duration_ms":null})");
  EXPECT_EQ(compact("hook/completed", R"({"run":{"durationMs":40}})"),
            R"({"type":"hook_status","run_id":"","event_name":"","kind":"completed","status":"","duration_ms":40})");
  // A missing name becomes a question mark, but an empty one stays empty as the next check shows.
  // An error that is not text becomes null.
  EXPECT_EQ(compact("mcpServer/startupStatus/updated", R"({"status":"failed","error":{"x":1}})"),
            R"({"type":"mcp_startup_status","name":"?","status":"failed","error":null})");
  EXPECT_EQ(compact("mcpServer/startupStatus/updated", R"({"name":"","status":"cancelled"})"),
            R"({"type":"mcp_startup_status","name":"","status":"cancelled","error":null})");
  EXPECT_EQ(compact("mcpServer/startupStatus/updated", R"({"name":"x","status":"ready"})"), "");
  EXPECT_EQ(compact("thread/settings/updated", R"({"threadSettings":{"collaborationMode":{"mode":"plan"}}})"),
            R"({"type":"codex_plan_mode_changed","enabled":true})");
  EXPECT_EQ(compact("thread/settings/updated", R"({"threadSettings":{"collaborationMode":{"mode":"default"}}})"),
            R"({"type":"codex_plan_mode_changed","enabled":false})");
  // Without a mode there is no event at all, which differs from reporting plan mode as off.
  EXPECT_EQ(compact("thread/settings/updated", R"({"threadSettings":{}})"), "");
}

}  // namespace
}  // namespace qz::agents::codex::testing
