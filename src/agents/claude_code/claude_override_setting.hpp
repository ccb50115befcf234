#pragma once
// The `claudeBinaryOverride` setting in settings.json of the data directory:
// the user's explicit path to the Claude Code CLI. Writing keeps every other
// setting of the document as it is and replaces the file atomically.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace qz::agents::claude_code {

// The override, nothing when the key is absent or null (or there is no
// settings file yet); an error text when the file cannot be read or is not a
// JSON object.
Result<std::optional<std::string>, std::string> load_claude_binary_override(const std::filesystem::path& data_dir);

// Sets the override, creating the file when missing.
Result<void, std::string> save_claude_binary_override(const std::filesystem::path& data_dir, const std::string& path);

}  // namespace qz::agents::claude_code
