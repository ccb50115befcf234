#pragma once
// The JSON bodies of the four model-provider requests, keys in the order
// each API documents them. The reasoning effort is reduced with
// normalize_reasoning_effort first; `json_answer` only adds the provider's
// JSON-answer option (OpenAI "response_format", Gemini "responseMimeType").
// Texts go in whole and unchanged. Pure; the builders never see a key.

#include <string_view>

#include "core/json/value.hpp"

namespace qz::model_client {

[[nodiscard]] json::Value build_anthropic_body(std::string_view model, std::string_view system_prompt,
                                               std::string_view user_prompt, std::string_view reasoning_effort);
[[nodiscard]] json::Value build_openai_body(std::string_view model, std::string_view system_prompt,
                                            std::string_view user_prompt, std::string_view reasoning_effort,
                                            bool json_answer);
// The model is not part of the Gemini body: it travels in the request path.
[[nodiscard]] json::Value build_gemini_body(std::string_view system_prompt, std::string_view user_prompt,
                                            std::string_view reasoning_effort, bool json_answer);
// No effort, reasoning or JSON-answer option, whatever the others are asked.
[[nodiscard]] json::Value build_openrouter_body(std::string_view model, std::string_view system_prompt,
                                                std::string_view user_prompt);

}  // namespace qz::model_client
