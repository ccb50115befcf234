#pragma once
// The reasoning effort of a model request, reduced to one of four levels,
// and what each level asks of each provider. Pure.

#include <cstdint>
#include <string_view>

namespace qz::model_client {

enum class EffortLevel : std::uint8_t { kOff, kLow, kMedium, kHigh };

// Trimmed (Unicode white space) and ASCII-lower-cased: "low", "medium" and
// "high" are those levels; every other text, the empty one included, is off.
[[nodiscard]] EffortLevel normalize_reasoning_effort(std::string_view effort);
// "off", "low", "medium" or "high".
[[nodiscard]] std::string_view effort_level_name(EffortLevel level);

struct EffortOptions {
  std::uint32_t openai_max_completion_tokens;
  std::string_view openai_reasoning_effort;
  std::uint32_t gemini_max_output_tokens;
  std::uint32_t gemini_thinking_budget;
  bool anthropic_adaptive_thinking;  // else thinking is disabled and no output_config is sent
};

[[nodiscard]] EffortOptions effort_options(EffortLevel level);

}  // namespace qz::model_client
