#include "model_client/request_bodies.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/writer.hpp"
#include "model_client/reasoning_effort.hpp"

namespace qz::model_client {
namespace {

TEST(NormalizeReasoningEffort, ReducesEveryTextToALevel) {
  const struct {
    const char* text;
    EffortLevel level;
  } cases[] = {
      {"  High ", EffortLevel::kHigh}, {"HIGH", EffortLevel::kHigh},       {"Medium", EffortLevel::kMedium},
      {"low", EffortLevel::kLow},      {"\u3000low\n", EffortLevel::kLow}, {"minimal", EffortLevel::kOff},
      {"moderate", EffortLevel::kOff}, {"none", EffortLevel::kOff},        {"", EffortLevel::kOff},
      {"max", EffortLevel::kOff},      {"off", EffortLevel::kOff},         {"ＬＯＷ", EffortLevel::kOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_reasoning_effort(c.text), c.level);
  }
}

// Every body byte for byte: key order, the effort table, the JSON-answer
// option, texts unchanged (no trimming, escaping only where JSON needs it).
TEST(RequestBodies, AreByteExactPerProviderEffortAndJsonAnswer) {
  const std::string model = "m-1";
  const std::string system = " sys\n";
  const std::string user = "say \"hi\"";
  const struct {
    const char* name;
    json::Value body;
    const char* expected;
  } cases[] = {
      {"anthropic off", build_anthropic_body(model, system, user, "bogus"),
       R"({"model":"m-1","max_tokens":4096,"system":" sys\n","messages":[{"role":"user","content":"say \"hi\""}],)"
       R"("thinking":{"type":"disabled"}})"},
      {"anthropic low", build_anthropic_body(model, system, user, "low"),
       R"({"model":"m-1","max_tokens":4096,"system":" sys\n","messages":[{"role":"user","content":"say \"hi\""}],)"
       R"("thinking":{"type":"adaptive"},"output_config":{"effort":"low"}})"},
      {"anthropic medium", build_anthropic_body(model, system, user, "Medium"),
       R"({"model":"m-1","max_tokens":4096,"system":" sys\n","messages":[{"role":"user","content":"say \"hi\""}],)"
       R"("thinking":{"type":"adaptive"},"output_config":{"effort":"medium"}})"},
      {"anthropic high", build_anthropic_body(model, system, user, " high "),
       R"({"model":"m-1","max_tokens":4096,"system":" sys\n","messages":[{"role":"user","content":"say \"hi\""}],)"
       R"("thinking":{"type":"adaptive"},"output_config":{"effort":"high"}})"},
      {"openai off json", build_openai_body(model, system, user, "", true),
       R"({"model":"m-1","messages":[{"role":"system","content":" sys\n"},{"role":"user","content":"say \"hi\""}],)"
       R"("max_completion_tokens":4096,"reasoning_effort":"minimal","response_format":{"type":"json_object"}})"},
      {"openai off text", build_openai_body(model, system, user, "off", false),
       R"({"model":"m-1","messages":[{"role":"system","content":" sys\n"},{"role":"user","content":"say \"hi\""}],)"
       R"("max_completion_tokens":4096,"reasoning_effort":"minimal"})"},
      {"openai low text", build_openai_body(model, system, user, "low", false),
       R"({"model":"m-1","messages":[{"role":"system","content":" sys\n"},{"role":"user","content":"say \"hi\""}],)"
       R"("max_completion_tokens":4096,"reasoning_effort":"low"})"},
      {"openai medium json", build_openai_body(model, system, user, "medium", true),
       R"({"model":"m-1","messages":[{"role":"system","content":" sys\n"},{"role":"user","content":"say \"hi\""}],)"
       R"("max_completion_tokens":8192,"reasoning_effort":"medium","response_format":{"type":"json_object"}})"},
      {"openai high text", build_openai_body(model, system, user, "HIGH", false),
       R"({"model":"m-1","messages":[{"role":"system","content":" sys\n"},{"role":"user","content":"say \"hi\""}],)"
       R"("max_completion_tokens":16384,"reasoning_effort":"high"})"},
      {"gemini off json", build_gemini_body(system, user, "none", true),
       R"({"system_instruction":{"parts":[{"text":" sys\n"}]},"contents":[{"parts":[{"text":"say \"hi\""}]}],)"
       R"("generationConfig":{"temperature":0.3,"maxOutputTokens":4096,"thinkingConfig":{"thinkingBudget":0},)"
       R"("responseMimeType":"application/json"}})"},
      {"gemini off text", build_gemini_body(system, user, "", false),
       R"({"system_instruction":{"parts":[{"text":" sys\n"}]},"contents":[{"parts":[{"text":"say \"hi\""}]}],)"
       R"("generationConfig":{"temperature":0.3,"maxOutputTokens":4096,"thinkingConfig":{"thinkingBudget":0}}})"},
      {"gemini low text", build_gemini_body(system, user, "low", false),
       R"({"system_instruction":{"parts":[{"text":" sys\n"}]},"contents":[{"parts":[{"text":"say \"hi\""}]}],)"
       R"("generationConfig":{"temperature":0.3,"maxOutputTokens":4096,"thinkingConfig":{"thinkingBudget":2048}}})"},
      {"gemini medium json", build_gemini_body(system, user, "medium", true),
       R"({"system_instruction":{"parts":[{"text":" sys\n"}]},"contents":[{"parts":[{"text":"say \"hi\""}]}],)"
       R"("generationConfig":{"temperature":0.3,"maxOutputTokens":12288,"thinkingConfig":{"thinkingBudget":8192},)"
       R"("responseMimeType":"application/json"}})"},
      {"gemini high text", build_gemini_body(system, user, "high", false),
       R"({"system_instruction":{"parts":[{"text":" sys\n"}]},"contents":[{"parts":[{"text":"say \"hi\""}]}],)"
       R"("generationConfig":{"temperature":0.3,"maxOutputTokens":24576,"thinkingConfig":{"thinkingBudget":16384}}})"},
      {"openrouter", build_openrouter_body(model, system, user),
       R"({"model":"m-1","messages":[{"role":"system","content":" sys\n"},{"role":"user","content":"say \"hi\""}],)"
       R"("max_completion_tokens":4096})"},
      {"empty prompts", build_anthropic_body("", "", "", "off"),
       R"({"model":"","max_tokens":4096,"system":"","messages":[{"role":"user","content":""}],)"
       R"("thinking":{"type":"disabled"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::to_string(c.body), c.expected);
  }
}

}  // namespace
}  // namespace qz::model_client
