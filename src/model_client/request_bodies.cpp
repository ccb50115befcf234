/*
 * Builds the JSON request bodies for the model providers from a system prompt, a user prompt and,
 * where they apply, a model and an effort text. Each builder that takes an effort normalizes it,
 * looks up the options of that level and writes the ones meant for its provider. Small helpers
 * build the message and text lists that several places share.
 */
#include "model_client/request_bodies.hpp"

#include "model_client/reasoning_effort.hpp"

namespace qz::model_client {

namespace {

// For the chat-completions bodies, which carry the system prompt as a message; the Anthropic and
// Gemini bodies have a field of their own for it.
json::Value chat_messages(std::string_view system_prompt, std::string_view user_prompt) {
  return json::Array{json::Object{{"role", "system"}, {"content", system_prompt}},
                     json::Object{{"role", "user"}, {"content", user_prompt}}};
}

json::Value text_parts(std::string_view text) { return json::Array{json::Object{{"text", text}}}; }

}  // namespace

// max_tokens is 4096 at every level; the effort changes only the thinking and output_config keys.
json::Value build_anthropic_body(std::string_view model, std::string_view system_prompt, std::string_view user_prompt,
                                 std::string_view reasoning_effort) {
  const EffortLevel level = normalize_reasoning_effort(reasoning_effort);
  const EffortOptions options = effort_options(level);
  json::Object body{{"model", model},
                    {"max_tokens", 4096},
                    {"system", system_prompt},
                    {"messages", json::Array{json::Object{{"role", "user"}, {"content", user_prompt}}}}};
  if (options.anthropic_adaptive_thinking) {
    body.insert_or_assign("thinking", json::Object{{"type", "adaptive"}});
    // The name cannot be "off" here: adaptive thinking is set only for low, medium and high.
    body.insert_or_assign("output_config", json::Object{{"effort", effort_level_name(level)}});
  } else {
    body.insert_or_assign("thinking", json::Object{{"type", "disabled"}});
  }
  return body;
}

json::Value build_openai_body(std::string_view model, std::string_view system_prompt, std::string_view user_prompt,
                              std::string_view reasoning_effort, bool json_answer) {
  // Off is still sent as an effort, "minimal" with 4096 tokens; high is sent as "high" with 16384.
  const EffortOptions options = effort_options(normalize_reasoning_effort(reasoning_effort));
  json::Object body{{"model", model},
                    {"messages", chat_messages(system_prompt, user_prompt)},
                    {"max_completion_tokens", options.openai_max_completion_tokens},
                    {"reasoning_effort", options.openai_reasoning_effort}};
  if (json_answer) body.insert_or_assign("response_format", json::Object{{"type", "json_object"}});
  return body;
}

json::Value build_gemini_body(std::string_view system_prompt, std::string_view user_prompt,
                              std::string_view reasoning_effort, bool json_answer) {
  const EffortOptions options = effort_options(normalize_reasoning_effort(reasoning_effort));
  // Medium gives maxOutputTokens 12288 and thinkingBudget 8192; off sends a budget of 0 instead of
  // leaving the key out.
  json::Object generation{{"temperature", 0.3},
                          {"maxOutputTokens", options.gemini_max_output_tokens},
                          {"thinkingConfig", json::Object{{"thinkingBudget", options.gemini_thinking_budget}}}};
  // Must come before `generation` is moved into the body below.
  if (json_answer) generation.insert_or_assign("responseMimeType", "application/json");
  return json::Object{{"system_instruction", json::Object{{"parts", text_parts(system_prompt)}}},
                      {"contents", json::Array{json::Object{{"parts", text_parts(user_prompt)}}}},
                      {"generationConfig", std::move(generation)}};
}

json::Value build_openrouter_body(std::string_view model, std::string_view system_prompt,
                                  std::string_view user_prompt) {
  return json::Object{
      {"model", model}, {"messages", chat_messages(system_prompt, user_prompt)}, {"max_completion_tokens", 4096}};
}

}  // namespace qz::model_client
