#pragma once
// The `claudeBinaryOverride` setting in settings.json of the data directory:
// the user's explicit path to the Claude Code CLI. Read through the settings
// store; written through its validated save, which keeps every other setting.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace qz::agents::claude_code {

// The override, nothing when the key is absent or null (or there is no
// settings file yet); the settings load's own text when they cannot be
// loaded.
Result<std::optional<std::string>, std::string> load_claude_binary_override(const std::filesystem::path& data_dir);

// Sets the override, creating the file when missing; fails like the load,
// or with the save's own text.
Result<void, std::string> save_claude_binary_override(const std::filesystem::path& data_dir, const std::string& path);

}  // namespace qz::agents::claude_code
