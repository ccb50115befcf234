#pragma once
// The texts of the manifest extraction: the model's instructions, the user
// prompt built from a request, and the clean-up of the model's answer down
// to its JSON object.

#include <string>
#include <string_view>

#include "preflight/extraction_records.hpp"

namespace qz::preflight {

// The instructions sent as the system prompt, exactly.
extern const std::string_view kExtractionSystemPrompt;

inline constexpr std::size_t kSpecPromptLimit = 8000;
inline constexpr std::size_t kSessionBodyLimit = 1500;

// The project name, the spec (at most 8000 bytes, cut on a character
// boundary, then "\n…[truncated]"), and each session with its body (at most
// 1500 bytes, then "…") indented line by line.
[[nodiscard]] std::string build_extraction_user_prompt(const ExtractionRequest& request);

// The answer without surrounding white space and code fences, then from its
// first "{" to its last "}" when both exist in that order.
[[nodiscard]] std::string extract_json_text(std::string_view answer);

}  // namespace qz::preflight
