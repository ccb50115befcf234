#pragma once
// The request of a turn summary: the system prompt (the user's changelog
// prompt with secrets redacted, or the built-in one when that is blank) and
// the user text, whose four pieces are cut to their byte limits at a
// character boundary. Pure.

#include <string>
#include <string_view>

#include "changelog/grounded_merge.hpp"

namespace qz::changelog {

inline constexpr std::size_t kRequestPromptBytes = 4'000;
inline constexpr std::size_t kRequestToolBytes = 8'000;
inline constexpr std::size_t kRequestSummaryBytes = 6'000;
inline constexpr std::size_t kRequestEvidenceBytes = 32'000;

[[nodiscard]] std::string_view builtin_turn_summary_prompt();

// The redacted custom prompt, untrimmed, unless only white space remains.
[[nodiscard]] std::string turn_summary_system_prompt(std::string_view custom_prompt);

[[nodiscard]] std::string build_turn_summary_input(const TurnSummaryInput& input);

}  // namespace qz::changelog
