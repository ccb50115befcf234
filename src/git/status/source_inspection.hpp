#pragma once
// Inspecting a project folder's working state. The full inspection reads
// it from one consistent moment: the branch, HEAD, index listing and a
// snapshot tree are read before and after the status, up to three times,
// and only an attempt where all agree is answered, with the snapshot tree
// and a fingerprint of everything read. The light one reads once.
//
// Blocking: call from the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "git/status/worktree_source_changes.hpp"

namespace qz::git {

Result<WorktreeSourceChanges, std::string> inspect_worktree_source_changes(const std::filesystem::path& folder);
Result<WorktreeSourceChanges, std::string> inspect_worktree_source_changes_light(const std::filesystem::path& folder);

// SHA-256 over the fixed tag, a zero byte and the four inputs, each framed
// by its 64-bit big-endian length; an absent branch is the empty text.
[[nodiscard]] std::string source_state_fingerprint(std::string_view index_listing, std::string_view status,
                                                   std::string_view tree, const std::optional<std::string>& branch);

}  // namespace qz::git
