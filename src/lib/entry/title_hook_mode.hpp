#pragma once
// `quillarbor --quillarbor-title-hook-v1`: the Claude Code CLI's
// UserPromptSubmit hook (run through title-hook.sh). Reads the hook payload
// from standard input and prints the session title reply, or nothing. Always
// exits 0 so that a prompt is never held up by its title.

#include <optional>
#include <span>

namespace qz::lib {

// Returns nullopt unless the first argument is the title hook flag.
std::optional<int> run_title_hook_mode(std::span<const char* const> args);

}  // namespace qz::lib
