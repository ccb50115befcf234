#pragma once
// The entry names the project views (the file tree, the folder listing and
// the disk walk of the file index) leave out, and the extension rule they
// share.

#include <optional>
#include <string_view>

namespace qz::git {

// True for exactly ".git", "venv", ".next", ".venv", ".nuxt", "target",
// ".turbo", ".cache", "coverage", ".angular", ".DS_Store", "__pycache__",
// ".svelte-kit", ".quillarbor" and "node_modules", compared byte for byte
// (".Git" is not left out), files and folders alike.
[[nodiscard]] bool is_ignored_project_entry_name(std::string_view name);

// The text after the last '.'; nothing for a name without one, for a name
// whose only '.' is its first byte (".gitignore") and for "..". A name that
// ends in '.' has the empty extension.
[[nodiscard]] std::optional<std::string_view> file_name_extension(std::string_view name);

}  // namespace qz::git
