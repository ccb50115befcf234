#pragma once
// Whether a path an agent names lies inside its workspace. Texts that start
// with "/", "\" or "~", or whose second character is ":", are outside
// whatever they would normalise to; so is anything with a ".." segment. A
// path that exists must resolve (links followed) beneath the resolved root;
// one that does not exist yet is inside. A blank root switches the
// file-system check off. Blocking (file-system queries); reports no errors.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::project_context {

// The grant's workspace path when it is not blank, otherwise its project path.
[[nodiscard]] std::string workspace_root_of(std::string_view workspace_path, std::string_view project_path);

// The normalised relative form ("/" separators), or none when outside.
[[nodiscard]] std::optional<std::string> contained_relative_path(std::string_view candidate, std::string_view root);

// Whether an already normalised relative path stays beneath the root.
[[nodiscard]] bool is_within_workspace_root(std::string_view root, std::string_view relative);

// The contained forms of `paths`, each once, in order, at most `limit`.
[[nodiscard]] std::vector<std::string> filter_workspace_paths(const std::vector<std::string>& paths,
                                                              std::string_view root, std::size_t limit = 50);

}  // namespace qz::project_context
