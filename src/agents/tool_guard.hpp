#pragma once
// The worktree deploy guard: a project's handover document
// (.quillarbor/handover.md in its primary checkout) may declare, in its front
// matter's `guard:` list, shell commands that are post-merge actions. A
// shell tool call of an isolated-worktree session whose command contains one
// of them (at word boundaries) is refused with a fixed explanation. The
// document is read afresh for every call; a missing or malformed one guards
// nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace qz::agents {

// The guard list of <checkout>/.quillarbor/handover.md (empty when unreadable).
[[nodiscard]] std::vector<std::string> load_worktree_deploy_guard(const std::filesystem::path& checkout);
// The guard list of a document's text.
[[nodiscard]] std::vector<std::string> parse_worktree_deploy_guard(std::string_view document);
// Words split at runs of Unicode white space, joined by single blanks.
[[nodiscard]] std::string normalize_command_whitespace(std::string_view text);
// The refusal for the first entry (in list order) that occurs in the command.
[[nodiscard]] std::optional<std::string> match_worktree_deploy_guard(std::string_view command,
                                                                     const std::vector<std::string>& guard,
                                                                     std::string_view checkout);
// rawInput.command of an ACP tool call: a string, or the strings of an array joined by blanks.
[[nodiscard]] std::optional<std::string> extract_acp_command_text(const json::Value& tool_call);

}  // namespace qz::agents
