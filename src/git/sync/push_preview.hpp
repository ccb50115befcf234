#pragma once
// The read-only view the interface shows before a push, and the remote
// helpers the network writes share. None of them fails: what git cannot
// tell is reported as absent or zero. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/records/branch_previews.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// The names "git remote" lists, in order.
[[nodiscard]] std::vector<std::string> list_remote_names(const std::filesystem::path& folder);

// branch.<name>.remote; nothing when unset, empty or "." (this repository).
[[nodiscard]] std::optional<std::string> read_branch_remote(const std::filesystem::path& folder,
                                                            const std::string& branch);

// The branch's own remote when listed, else "origin", else the only one.
Result<std::string, GitOpError> resolve_default_remote(const std::filesystem::path& folder);

[[nodiscard]] PushPreview read_push_preview(const std::filesystem::path& folder);

}  // namespace qz::git
