#pragma once
// The session title a UserPromptSubmit hook call yields: the prompt's first
// line of real text, cut to 80 characters (Unicode scalars) at a word end.
// The title hook script runs this executable in its title helper mode, which
// reads the payload from standard input and prints the reply.

#include <optional>
#include <string>
#include <string_view>

namespace qz::agents::claude_code {

inline constexpr std::size_t kSessionTitleMaxChars = 80;

// The title for a prompt text; nothing when the prompt is shorter than three
// characters.
[[nodiscard]] std::optional<std::string> session_title_for_prompt(std::string_view prompt);

// The hook's whole output for a payload: `{"hookSpecificOutput":{"sessionTitle":...}}`,
// or nothing (no output) when the payload yields no title. The prompt is
// read from "prompt", then "message", then "content".
[[nodiscard]] std::optional<std::string> title_hook_reply(std::string_view payload);

}  // namespace qz::agents::claude_code
