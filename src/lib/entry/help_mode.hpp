#pragma once
// `quillarbor --help` (or `-h`): prints how to start the core, its flags, the
// environment variables a user sets, and where this environment puts the
// data, logs and worktrees, then exits 0. Reads the environment only; it
// creates nothing, logs nothing and starts nothing.

#include <optional>
#include <span>
#include <string>

#include "platform/dirs/app_paths.hpp"

namespace qz::lib {

// The usage text, with the folders as `paths` and `worktree_root` give them
// ("unknown" for a folder the environment does not name).
[[nodiscard]] std::string help_text(const platform::AppPaths& paths,
                                    const std::optional<std::filesystem::path>& worktree_root);

// Returns nullopt unless the first argument is `--help` or `-h`; otherwise
// prints the usage to standard output and returns 0.
std::optional<int> run_help_mode(std::span<const char* const> args);

}  // namespace qz::lib
