#pragma once
// The streamed chat request body of each provider, built from one turn's
// arguments and the decoded history; keys are written in the order each
// provider's request lists them. Pure; the inputs are only read.
//
//   Anthropic   model, max_tokens (8192 unless given), system, messages,
//               stream, and for thinking "off" {type: disabled}, for "low",
//               "medium", "high", "xhigh", "max" {type: adaptive} with
//               output_config.effort; any other thinking text adds nothing.
//   OpenAI and  model, messages (the system prompt first), stream,
//   OpenRouter  stream_options.include_usage, max_completion_tokens when
//               given, reasoning_effort "medium" when asked for (OpenAI's
//               gpt-5 models). Images and documents travel as data URLs.
//   Gemini      system_instruction, contents (role "assistant" as "model"),
//               generationConfig.maxOutputTokens when given. The model goes
//               into the request path, not the body.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "assistant/chat_messages.hpp"
#include "core/json/value.hpp"

namespace qz::assistant {

inline constexpr std::uint32_t kDefaultAnthropicMaxTokens = 8192;

[[nodiscard]] json::Value build_anthropic_request_body(std::string_view model, std::optional<std::uint32_t> max_tokens,
                                                       std::string_view system_prompt,
                                                       const std::vector<ChatMessage>& messages,
                                                       std::optional<std::string_view> thinking);
[[nodiscard]] json::Value build_openai_request_body(std::string_view model, std::string_view system_prompt,
                                                    const std::vector<ChatMessage>& messages,
                                                    std::optional<std::uint32_t> max_tokens, bool medium_reasoning);
[[nodiscard]] json::Value build_gemini_request_body(std::string_view system_prompt,
                                                    const std::vector<ChatMessage>& messages,
                                                    std::optional<std::uint32_t> max_tokens);

// Whether OpenAI is asked for medium reasoning: models whose name begins
// with "gpt-5" (case-sensitive).
[[nodiscard]] bool wants_medium_reasoning(std::string_view model);

}  // namespace qz::assistant
