// The answer rules of ACP permission requests: tool names, option choice,
// the outcome object, the tool input, mode approvals and the own
// project-context tools.

#include "agents/acp/acp_permission_rules.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::acp {
namespace {

// The parsed text is dereferenced unchecked, so every case must hold a valid JSON array. The array
// is returned by value because the parsed document lasts only until the end of this statement.
json::Array options_of(std::string_view text) { return *json::parse(text)->as_array(); }

TEST(AcpPermissionRules, ToolNameComesFromTheKindElseTheTitle) {
  struct Case {
    std::optional<std::string> kind;
    std::string title;
    std::string tool;
    // Tells apart two equal names: "Read" from the kind "read" gives true, "Read" taken from the
    // title gives false.
    bool kind_derived;
  };
  // A mapped kind beats the title, so "read" with title "x" gives "Read". "think" has no mapping
  // and falls back to its title, and with neither a mapped kind nor a title the name is "Tool".
  const std::vector<Case> cases = {
      {"read", "x", "Read", true},    {"edit", "", "Edit", true},       {"delete", "", "Bash", true},
      {"move", "", "Bash", true},     {"execute", "ls", "Bash", true},  {"search", "", "Grep", true},
      {"fetch", "", "WebFetch", true}, {"think", "Read", "Read", false}, {std::nullopt, "", "Tool", false},
      {"other", "", "Tool", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acp_tool_name(c.kind, c.title), c.tool);
    EXPECT_EQ(is_kind_derived_tool_name(c.kind), c.kind_derived);
  }
}

TEST(AcpPermissionRules, NeverChoosesAnAlwaysOption) {
  struct Case {
    std::string_view options;
    std::optional<std::string> allow;
    std::optional<std::string> deny;
  };
  // Row two offers just lasting choices, so both answers stay empty. "allow_session" and
  // "reject_x" are accepted, so a kind need not be spelled "allow_once" or "reject_once". In row
  // four the first allow option has a numeric id; that ends the search with no choice instead of
  // moving on to "later".
  const std::vector<Case> cases = {
      {R"([{"kind":"allow_always","optionId":"aa"},{"kind":"allow_once","optionId":"a"},{"kind":"reject_once","optionId":"r"}])",
       "a", "r"},
      {R"([{"kind":"allow_always","optionId":"aa"},{"kind":"reject_always","optionId":"ra"}])", std::nullopt,
       std::nullopt},
      {R"([{"kind":"allow_session","optionId":"s"},{"kind":"reject_x","optionId":"x"}])", "s", "x"},
      {R"([{"kind":"allow_once","optionId":5},{"kind":"allow_once","optionId":"later"}])", std::nullopt, std::nullopt},
      {R"([])", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(select_permission_option(options_of(c.options), true), c.allow);
    EXPECT_EQ(select_permission_option(options_of(c.options), false), c.deny);
  }
  EXPECT_EQ(json::to_string(permission_outcome("a")), R"({"outcome":{"outcome":"selected","optionId":"a"}})");
  // Without a chosen option the outcome is "cancelled" and carries no optionId member.
  EXPECT_EQ(json::to_string(permission_outcome(std::nullopt)), R"({"outcome":{"outcome":"cancelled"}})");
}

TEST(AcpPermissionRules, ModesApproveTheirTools) {
  using M = PermissionMode;
  struct Case {
    std::optional<M> mode;
    std::string_view tool;
    bool approved;
  };
  // A missing mode still approves "Grep", as kNormal does. kPlan approves "Write" but not "Bash",
  // and kAuto does not approve "Write". An empty tool name passes under kBypassPermissions and is
  // refused under kNormal.
  const std::vector<Case> cases = {
      {std::nullopt, "Grep", true}, {M::kNormal, "Grep", true},    {M::kNormal, "Edit", false},
      {M::kPlan, "Write", true},    {M::kPlan, "Bash", false},     {M::kAuto, "Write", false},
      {M::kAutoAccept, "Bash", true}, {M::kDontAsk, "Bash", true}, {M::kBypassPermissions, "", true},
      {M::kNormal, "", false},      {M::kNormal, "read", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + mode_log_form(c.mode));
    EXPECT_EQ(mode_auto_approves(c.mode, c.tool), c.approved);
  }
  EXPECT_EQ(mode_log_form(M::kPlan), "Some(Plan)");
  EXPECT_EQ(mode_log_form(std::nullopt), "None");
}

TEST(AcpPermissionRules, ToolInputCopiesFourMembersInOrder) {
  // The input order differs from the expected one on purpose: the output order is fixed, the
  // absent title is written as null, and "extra" is dropped.
  auto call = json::parse(R"({"locations":[1],"kind":"execute","extra":1,"rawInput":{"command":"ls"}})");
  EXPECT_EQ(json::to_string(acp_tool_input(*call)),
            R"({"title":null,"kind":"execute","rawInput":{"command":"ls"},"locations":[1]})");
}

TEST(AcpPermissionRules, OwnProjectContextToolsNeedTheLoopbackBridge) {
  // The spaces around the title are part of the case: the name must still be recognised.
  const auto call = *json::parse(R"({"title":"  mcp__quillarbor_project_context__query "})");
  using Entry = std::optional<std::pair<std::string, std::string>>;
  const Entry good{{"quillarbor_project_context", "http://127.0.0.1:4455/pc-mcp/cap"}};
  EXPECT_TRUE(is_internal_project_context_call(call, good, true));
  EXPECT_FALSE(is_internal_project_context_call(call, good, false));
  // Each refusal from here changes one thing in the accepted call: a port with a letter, a second
  // path segment after "cap", another server name, then an unrelated title.
  EXPECT_FALSE(is_internal_project_context_call(call, Entry{{"quillarbor_project_context", "http://127.0.0.1:44a/pc-mcp/cap"}}, true));
  EXPECT_FALSE(is_internal_project_context_call(call, Entry{{"quillarbor_project_context", "http://127.0.0.1:4455/pc-mcp/a/b"}}, true));
  EXPECT_FALSE(is_internal_project_context_call(call, Entry{{"other", "http://127.0.0.1:4455/pc-mcp/cap"}}, true));
  EXPECT_FALSE(is_internal_project_context_call(*json::parse(R"({"title":"Read"})"), good, true));
  // The name also counts without the "mcp__" prefix and with a single underscore before the tool
  // part.
  EXPECT_TRUE(is_internal_project_context_call(*json::parse(R"({"title":"quillarbor_project_context_report"})"), good, true));
}

}  // namespace
}  // namespace qz::agents::acp
