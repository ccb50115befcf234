#pragma once
// The per-user folders the agent process starts work with: the user's
// home (where the CLI keeps its login), the `.quillarbor` folder in it (hook
// scripts, their log, raw stream logs) and the folder of appended system
// prompt files.

#include <filesystem>
#include <optional>

namespace qz::agents {

// $HOME when it is an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> user_home_dir();

// $HOME/.quillarbor (not created here).
[[nodiscard]] std::optional<std::filesystem::path> user_quillarbor_dir();

// `rorarazivo-sessions` in $QUILLARBOR_HOME when that is set to valid text,
// else in $HOME/.quillarbor, with /tmp standing in for an unknown home.
[[nodiscard]] std::filesystem::path rorarazivo_sessions_dir();

}  // namespace qz::agents
