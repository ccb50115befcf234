/*
 * Checks the functions that pull child-agent facts out of loosely typed JSON: what a launch looks
 * like, which keys tie later messages to it, and what it reports on finishing. Most readers take a
 * snake_case and a camelCase spelling or a chain of fallbacks, so the cases pin which source wins
 * and when a present but unusable value stops the search. The last test covers the scoring that
 * pairs a spawned child with a recorded launch. The readers are called directly on parsed
 * literals, with no connection or runtime.
 */
#include "agents/acp/acp_child_agent_readers.hpp"

#include <gmock/gmock.h>

#include "core/json/parse.hpp"

namespace qz::agents::acp {
namespace {

// Dereferences the parse result unchecked, so each literal passed in has to be valid JSON.
json::Value parsed(const std::string& text) { return *json::parse(text); }

// A tool call counts as a child launch only when rawInput.subagent_type is a non-empty string. The
// rows then fix the order of fallbacks for each field.
TEST(AcpChildAgentReadersTest, ChildAgentStart) {
  struct Case {
    const char* params;
    const char* update;
    std::optional<std::string> label;  // none: an ordinary tool call
    std::optional<std::string> model = std::nullopt;
    bool background = false;
    std::optional<std::string> prompt_id = std::nullopt;
  };
  // The label comes from rawInput.description, then the outer title, then rawInput.prompt, then a
  // fixed text. A model inside rawInput beats the outer one, and an empty model is kept as "". For
  // background, a "yes" string under the first key gives false even though run_in_background is
  // true.
  const Case cases[] = {
      {"{}", R"({"rawInput":{"subagent_type":""}})", std::nullopt},
      {"{}", R"({"title":"T","rawInput":{"subagent_type":1}})", std::nullopt},
      {"{}", R"({"title":"T","rawInput":{"subagent_type":"general","prompt":"P"}})", "T"},
      // An empty description stops the search; a title inside rawInput is not read.
      {"{}", R"({"title":"T","rawInput":{"subagent_type":"general","description":""}})", ""},
      {"{}", R"({"rawInput":{"subagent_type":"general","title":"inner","prompt":"P"}})", "P"},
      {"{}", R"({"rawInput":{"subagent_type":"general"}})", "ACP child agent"},
      {"{}", R"({"model":"outer","rawInput":{"subagent_type":"g","description":"D","model":"inner"}})", "D", "inner"},
      {"{}", R"({"model":"","rawInput":{"subagent_type":"g","description":"D"}})", "D", ""},
      {"{}", R"({"rawInput":{"subagent_type":"g","description":"D","background":"yes","run_in_background":true}})", "D",
       std::nullopt, false},
      {"{}", R"({"rawInput":{"subagent_type":"g","description":"D","run_in_background":true}})", "D", std::nullopt,
       true},
      {R"({"_meta":{"promptId":"p1","prompt_id":"p2"}})", R"({"rawInput":{"subagent_type":"g","description":"D"}})",
       "D", std::nullopt, false, "p1"},
      {R"({"_meta":{"prompt_id":"p2"}})", R"({"rawInput":{"subagent_type":"g","description":"D"}})", "D",
       std::nullopt, false, "p2"},
      // The first pointer resolves to a number: the second is not tried.
      {R"({"_meta":{"promptId":7,"prompt_id":"p2"}})", R"({"rawInput":{"subagent_type":"g","description":"D"}})",
       "D", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    const auto child = read_child_agent_start(parsed(c.params), parsed(c.update));
    // Must stay an ASSERT: once presence agrees, the skip below also guarantees that c.label holds
    // a value when it is dereferenced.
    ASSERT_EQ(child.has_value(), c.label.has_value());
    if (!child) continue;
    EXPECT_EQ(child->label, *c.label);
    EXPECT_EQ(child->model, c.model);
    EXPECT_EQ(child->background, c.background);
    EXPECT_EQ(child->prompt_id, c.prompt_id);
    EXPECT_FALSE(child->linked());
  }
}

TEST(AcpChildAgentReadersTest, ModelKeysToolsOutputAndCounts) {
  EXPECT_EQ(child_agent_model(parsed(R"({"rawOutput":{"metadata":{"model":"x/y"}}})")), "x/y");
  // An object model is joined as provider/model; with an empty provider the slash is left out too.
  EXPECT_EQ(child_agent_model(parsed(R"({"rawOutput":{"metadata":{"model":{"modelID":"m","providerID":"p"}}}})")),
            "p/m");
  EXPECT_EQ(child_agent_model(parsed(R"({"rawOutput":{"metadata":{"model":{"modelID":"m","providerID":""}}}})")), "m");
  // Here an empty model counts as none, unlike read_child_agent_start, which keeps it.
  EXPECT_EQ(child_agent_model(parsed(R"({"rawOutput":{"metadata":{"model":""}}})")), std::nullopt);

  using Keys = std::vector<std::string>;
  // Equal ids collapse to one key; otherwise the first argument stays in front.
  EXPECT_EQ(child_correlation_keys("a", "a"), Keys{"a"});
  EXPECT_EQ(child_correlation_keys("a", "b"), (Keys{"a", "b"}));
  EXPECT_EQ(child_correlation_keys(std::nullopt, "b"), Keys{"b"});
  EXPECT_EQ(child_correlation_keys(std::nullopt, std::nullopt), Keys{});

  const std::map<std::string, std::string> links{{"sub-1", "call-1"}, {"child-2", "call-2"}};
  EXPECT_EQ(find_correlated_child(links, parsed(R"({"subagentId":"sub-1"})")), "call-1");
  // "none" is not among the links, so the lookup goes on to childSessionId.
  EXPECT_EQ(find_correlated_child(links, parsed(R"({"subagent_id":"none","childSessionId":"child-2"})")), "call-2");
  // A present snake_case key of another type hides the camelCase one.
  EXPECT_EQ(find_correlated_child(links, parsed(R"({"subagent_id":3,"subagentId":"sub-1"})")), std::nullopt);
  EXPECT_EQ(find_correlated_child({}, parsed(R"({"subagentId":"sub-1"})")), std::nullopt);

  // The last entry with a usable name wins and is turned into a display name. Below, {"name":3}
  // has no string name, so the result falls back to read_file, shown as "Read".
  EXPECT_EQ(last_tool_used(parsed(R"({"tools_used":["read_file",{"name":3},{"tool_name":"grep"}]})")), "Grep");
  EXPECT_EQ(last_tool_used(parsed(R"({"toolsUsed":["read_file",{"name":3}]})")), "Read");
  EXPECT_EQ(last_tool_used(parsed(R"({"tools_used":[""]})")), std::nullopt);
  EXPECT_EQ(last_tool_used(parsed(R"({"tools_used":"read_file"})")), std::nullopt);

  // Output that is not a string is returned as compact JSON, and an empty string is still output.
  // Only null falls back to the sentence built from the status.
  EXPECT_EQ(child_finished_output(parsed(R"({"output":{"a":[1,2]}})"), "done"), R"({"a":[1,2]})");
  EXPECT_EQ(child_finished_output(parsed(R"({"output":""})"), "done"), "");
  EXPECT_EQ(child_finished_output(parsed(R"({"output":null})"), "error"), "Grok sub-agent finished with status error.");

  // Negative, fractional and string counts give nothing, while 5000000000 is clamped to the 32-bit
  // maximum. A null under the first key still hides the second.
  const std::pair<const char*, std::optional<std::uint32_t>> counts[] = {
      {R"({"tool_call_count":-1})", std::nullopt}, {R"({"tool_call_count":2.5})", std::nullopt},
      {R"({"tool_call_count":"3"})", std::nullopt}, {R"({"toolCallCount":7})", 7U},
      {R"({"tool_call_count":5000000000})", 4294967295U}, {R"({"tool_call_count":null,"toolCallCount":7})", std::nullopt}};
  for (const auto& [text, count] : counts) {
    EXPECT_EQ(grok_count(parsed(text), "tool_call_count", "toolCallCount"), count) << text;
  }
}

TEST(AcpChildAgentReadersTest, SpawnedChildMatching) {
  // Builds a record with just the fields matching looks at; seq stands for launch order, and a set
  // subagent_id makes the record linked.
  const auto child = [](std::string label, std::string type, std::optional<std::string> prompt, std::uint64_t seq,
                        bool linked = false) {
    AcpChildAgent c;
    c.label = std::move(label);
    c.subagent_type = std::move(type);
    c.prompt_id = std::move(prompt);
    c.spawn_seq = seq;
    if (linked) c.subagent_id = "already";
    return c;
  };
  // The prompt id alone (8) beats description and type together (6).
  std::map<std::string, AcpChildAgent> records{{"a", child("D", "t", "p1", 0)}, {"b", child("E", "u", "p2", 1)}};
  EXPECT_EQ(match_spawned_child(records, "p2", "D", "t"), "b");
  // Equal scores: the earlier launch.
  records = {{"a", child("D", "t", std::nullopt, 5)}, {"b", child("D", "t", std::nullopt, 2)}};
  // Map order alone would give "a"; "b" wins because its spawn_seq 2 is below 5.
  EXPECT_EQ(match_spawned_child(records, std::nullopt, "D", std::nullopt), "b");
  // With two unlinked candidates and no score for either, nothing is chosen, so the single-child
  // fallback below does not apply.
  EXPECT_EQ(match_spawned_child(records, "p", "X", "y"), std::nullopt);
  EXPECT_EQ(match_spawned_child(records, std::nullopt, std::nullopt, std::nullopt), std::nullopt);
  // A single unlinked child is chosen even when nothing matches; a linked one
  // is never a candidate.
  records = {{"a", child("D", "t", std::nullopt, 0, true)}, {"b", child("D", "t", std::nullopt, 1)}};
  EXPECT_EQ(match_spawned_child(records, "p", "X", "y"), "b");
  records = {{"a", child("D", "t", std::nullopt, 0, true)}};
  // Description and type both match, yet the only record is already linked, so neither the score
  // nor the single-child fallback can pick it.
  EXPECT_EQ(match_spawned_child(records, std::nullopt, "D", "t"), std::nullopt);
}

}  // namespace
}  // namespace qz::agents::acp
