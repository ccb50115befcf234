#pragma once
// Slash-command discovery: the file-based commands and skills of a project
// and of the user's home, joined with the built-in tables, as one sorted
// list. Read afresh on every call; nothing is cached.
//
// Folders, in scan order: for the agent "codex" the project's and then the
// home's `.codex/prompts` (command folders); for every other agent (and none)
// the project's `.claude/commands` and `.claude/skills`, then the home's.
// One set of taken names is shared by every folder of a call, so the first
// folder (and within a folder the first entry in listing order) that claims
// a name wins. The built-in tables are appended unchecked against that set;
// the list is then sorted by category rank and name (byte order).
//
// Never fails: a folder that cannot be listed yields nothing, a failure in
// the middle of a listing keeps what was found, a file that cannot be read
// as UTF-8 is skipped. Blocking (file system): run it on the blocking pool.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "composer/slash_command.hpp"

namespace qz::composer {

using TakenCommandNames = std::set<std::string, std::less<>>;

// The `.md` files (extension exactly "md") directly in `folder`.
[[nodiscard]] std::vector<SlashCommand> scan_command_directory(const std::filesystem::path& folder,
                                                               TakenCommandNames& taken);
// The sub-folders of `folder` that hold a `SKILL.md` file.
[[nodiscard]] std::vector<SlashCommand> scan_skill_directory(const std::filesystem::path& folder,
                                                             TakenCommandNames& taken);

// `home` empty: the home folders become relative paths (resolved against the
// working directory), as when the home cannot be determined.
[[nodiscard]] std::vector<SlashCommand> discover_slash_commands(const std::filesystem::path& project,
                                                                const std::filesystem::path& home,
                                                                const std::optional<std::string>& agent_id);

}  // namespace qz::composer
