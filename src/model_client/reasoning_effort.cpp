/*
 * Reduces a free-form effort text to a level, and looks up that level's name and its settings for
 * each provider. Text is normalized first; the two lookups then take the level.
 */
#include "model_client/reasoning_effort.hpp"

#include <string>

#include "core/white_space.hpp"

namespace qz::model_client {

EffortLevel normalize_reasoning_effort(std::string_view effort) {
  std::string lowered(trim_white_space(effort));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "low") return EffortLevel::kLow;
  if (lowered == "medium") return EffortLevel::kMedium;
  if (lowered == "high") return EffortLevel::kHigh;
  return EffortLevel::kOff;
}

std::string_view effort_level_name(EffortLevel level) {
  switch (level) {
    case EffortLevel::kLow:
      return "low";
    case EffortLevel::kMedium:
      return "medium";
    case EffortLevel::kHigh:
      return "high";
    case EffortLevel::kOff:
      break;
  }
  return "off";
}

// Gemini's output limit stays above its thinking budget at each level: 4096 over 2048, 12288 over
// 8192, 24576 over 16384, and 4096 over 0 for off.
EffortOptions effort_options(EffortLevel level) {
  switch (level) {
    case EffortLevel::kLow:
      return {4096, "low", 4096, 2048, true};
    case EffortLevel::kMedium:
      return {8192, "medium", 12288, 8192, true};
    case EffortLevel::kHigh:
      return {16384, "high", 24576, 16384, true};
    case EffortLevel::kOff:
      break;
  }
  // OpenAI has no "off": its lowest effort is asked for instead.
  return {4096, "minimal", 4096, 0, false};
}

}  // namespace qz::model_client
