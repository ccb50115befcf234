#pragma once
// Reading a task text for what steers retrieval: the paths and symbols it
// mentions, the shell commands it quotes, the error lines pasted into it,
// the deployment environments it names and its content words. No model,
// no I/O; the same text always gives the same reading.

#include <string>
#include <string_view>
#include <vector>

#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::project_context {

inline constexpr std::size_t kTaskExcerptLimit = 8;
inline constexpr std::size_t kTaskExcerptChars = 240;

// Whether a lower-case word is one of the 26 command words that begin a
// shell command ("git", "cargo", "npm", ...).
[[nodiscard]] bool is_command_word(std::string_view word);

[[nodiscard]] TaskClassification classify_task_text(std::string_view text);

// Appends the first 240 characters of `text`, redacted and trimmed, unless
// the list holds 8 entries already or the result is empty or present.
void push_task_excerpt(std::vector<std::string>& excerpts, std::string_view text);

// The maximal runs of Unicode letters and numbers, in order ("_" separates).
[[nodiscard]] std::vector<std::string> alphanumeric_words(std::string_view text);

}  // namespace qz::project_context
