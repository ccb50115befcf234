/*
 * Checks the readers that draw models, effort, context window and modes out of an ACP agent's JSON
 * answers. Each test parses a literal answer, passes it to a reader and compares the result as
 * text, with "none" standing for an absent result. The cases concentrate on malformed or partial
 * input, such as blank ids, wrong value types, empty lists and missing members, and on which entry
 * wins when several could match. The tests share no state beyond the small helpers at the top.
 */
#include "agents/acp/acp_session_readers.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::acp {
namespace {

// Dereferences the parse result unchecked, so the text must be valid JSON.
json::Value reader_json(std::string_view text) { return *json::parse(text); }

// This overload writes JSON, so a string keeps its quotes, while the one for optional strings
// returns the bare text. That is why one expectation below reads "\"a\"" and another "high".
std::string text_of(const json::Value* value) { return value == nullptr ? "none" : json::to_string(*value); }
std::string text_of(const std::optional<std::string>& value) { return value ? *value : "none"; }

// The model entry, effort, current model and context window read from the
// initialize answer's model state.
TEST(AcpSessionReadersTest, ModelStateReaders) {
  const auto init = reader_json(R"({"_meta":{"modelState":{"currentModelId":"b","availableModels":[
      {"modelId":"a","_meta":{"reasoningEffort":" high ","totalContextTokens":200000}},
      {"modelId":"b","_meta":{"reasoningEffort":"   ","totalContextTokens":-1}}]}}})");
  // With no id given, the current model "b" selects the second entry.
  EXPECT_EQ(text_of(find_model_entry(init, std::nullopt)), text_of(&(*acp_pointer(init, "/_meta/modelState/availableModels")->as_array())[1]));
  // An unknown id falls back to the first entry, "a", and not to the current model "b".
  EXPECT_EQ(text_of(acp_pointer(*find_model_entry(init, "c"), "/modelId")), "\"a\"");
  EXPECT_EQ(text_of(model_entry_reasoning_effort(init, "a")), "high");
  EXPECT_EQ(text_of(model_entry_reasoning_effort(init, std::nullopt)), "none");  // b's effort is blank
  EXPECT_EQ(text_of(initialize_current_model(init)), "b");
  EXPECT_EQ(read_context_window(init), std::nullopt);  // b's tokens are negative
  // The count must be an integer: 200000.0 is refused although it has no fraction.
  EXPECT_EQ(read_context_window(reader_json(R"({"_meta":{"modelState":{"availableModels":[{"modelId":"a","_meta":{"totalContextTokens":200000.0}}]}}})")),
            std::nullopt);
  // Without a currentModelId the first entry supplies the window.
  EXPECT_EQ(read_context_window(reader_json(R"({"_meta":{"modelState":{"availableModels":[{"modelId":"a","_meta":{"totalContextTokens":1000}}]}}})")),
            1000U);
  EXPECT_EQ(find_model_entry(reader_json(R"({"_meta":{"modelState":{"availableModels":[]}}})"), std::nullopt), nullptr);

  // The model option wins, even when empty; a non-string value reads as none.
  EXPECT_EQ(text_of(current_model_from_config_options(reader_json(R"({"configOptions":[{"id":"model","currentValue":""}]})"))), "");
  // The first "model" option settles the answer, so its number 5 gives none and the later "x" is
  // not used.
  EXPECT_EQ(text_of(current_model_from_config_options(reader_json(R"({"configOptions":[{"id":"model","currentValue":5},{"id":"model","currentValue":"x"}]})"))), "none");
}

// Normalized model entries: trimmed value, default by current id or first
// produced position, effort members only when supported with levels.
TEST(AcpSessionReadersTest, AgentModels) {
  struct Case {
    const char* init;
    const char* models;
  };
  // The blank id is dropped, which makes "m1" the first produced entry and so the default. The
  // current id " m1 " is compared untrimmed with "m1", so nothing is marked default. In the effort
  // list, 5 is skipped despite its "id" member, whereas an entry lacking "value" uses its id,
  // "high". A model list that is an object gives an empty array.
  const Case cases[] = {
      {R"({"_meta":{"modelState":{"availableModels":[{"modelId":"  "},{"modelId":" m1 ","name":"M1","description":""}]}}})",
       R"([{"value":"m1","displayName":"M1","description":"","isDefault":true}])"},
      {R"({"_meta":{"modelState":{"currentModelId":" m1 ","availableModels":[{"modelId":" m1 "}]}}})",
       R"([{"value":"m1","displayName":"m1","description":"","isDefault":false}])"},
      {R"({"_meta":{"modelState":{"availableModels":[{"modelId":"a","_meta":{"supportsReasoningEffort":true,"reasoningEfforts":[]}}]}}})",
       R"([{"value":"a","displayName":"a","description":"","isDefault":true}])"},
      {R"({"_meta":{"modelState":{"currentModelId":"b","availableModels":[{"modelId":"a"},{"modelId":"b","_meta":{"supportsReasoningEffort":true,"reasoningEfforts":[{"value":"low"},{"value":5,"id":"x"},{"id":"high","default":true}]}}]}}})",
       R"([{"value":"a","displayName":"a","description":"","isDefault":false},{"value":"b","displayName":"b","description":"","isDefault":true,"supportsEffort":true,"supportedEffortLevels":["low","high"],"defaultEffort":"high"}])"},
      {R"({"_meta":{"modelState":{"availableModels":{}}}})", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init);
    EXPECT_EQ(json::to_string(read_agent_models(reader_json(c.init))), c.models);
  }
}

// Modes as sent, or built from the first option whose id or category is
// "mode"; choices without a string value are skipped.
TEST(AcpSessionReadersTest, SessionModes) {
  struct Case {
    const char* result;
    const char* modes;
    bool from_option;
  };
  // An explicit null for "modes" counts as absent, while an object is passed through even with an
  // empty list. A choice without a name takes its value as name, as "plan" does, and a missing
  // currentValue becomes null. If no choice survives there are no modes at all, and from_option
  // stays false.
  const Case cases[] = {
      {R"({"modes":{"currentModeId":"build","availableModes":[]}})", R"({"currentModeId":"build","availableModes":[]})", false},
      {R"({"modes":null,"configOptions":[{"id":"mode","currentValue":"build","options":[{"value":"build","name":"Build"},{"value":"plan"}]}]})",
       R"({"currentModeId":"build","availableModes":[{"id":"build","name":"Build"},{"id":"plan","name":"plan"}]})", true},
      {R"({"configOptions":[{"category":"mode","options":[{"value":"a"}]},{"id":"mode","options":[{"value":"b"}]}]})",
       R"({"currentModeId":null,"availableModes":[{"id":"a","name":"a"}]})", true},
      {R"({"configOptions":[{"id":"mode","options":[{"name":"x"},{"value":7}]}]})", "none", false},
      {R"({"configOptions":[{"id":"model","options":[{"value":"a"}]}]})", "none", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    auto modes = read_session_modes(reader_json(c.result));
    EXPECT_EQ(modes.modes ? json::to_string(*modes.modes) : "none", c.modes);
    EXPECT_EQ(modes.from_config_option, c.from_option);
  }
}

// The plan-equivalent mode: ids before names, element by element; snake-case
// list first.
TEST(AcpSessionReadersTest, PlanModeId) {
  struct Case {
    const char* modes;
    const char* plan;
  };
  // Matching ignores case and accepts longer text: "Planner", "architect-plan" and the name "Plan
  // (read-only)" all qualify. Once "available_modes" is present, the camel-case list is not
  // consulted, even though it holds "plan". A matching name is useless without a string id, since
  // the id is what gets returned.
  const Case cases[] = {
      {R"j({"availableModes":[{"id":"build"},{"id":"architect","name":"Plan (read-only)"}]})j", "architect"},
      {R"({"availableModes":[{"id":"Planner"},{"id":"x","name":"plan"}]})", "Planner"},
      {R"({"availableModes":[{"id":"default"},{"id":"architect-plan"}]})", "architect-plan"},
      {R"({"availableModes":[{"id":"x1","name":"Build"},{"id":"x2","name":"Planner"}]})", "x2"},
      {R"({"available_modes":[{"id":"s"}],"availableModes":[{"id":"plan"}]})", "none"},
      {R"({"availableModes":[{"name":"plan"},{"id":5,"name":"plan"}]})", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modes);
    EXPECT_EQ(text_of(find_plan_mode_id(reader_json(c.modes))), c.plan);
  }
  EXPECT_EQ(find_plan_mode_id(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qz::agents::acp
