#pragma once
// After a failed restore of a checkpoint: puts the index back to a tree and
// says so in the failure message when even that fails. Blocking (10 s).

#include <filesystem>
#include <optional>
#include <string>

namespace qz::git {

// With no tree, `message` unchanged; otherwise "git read-tree <tree>" and
// `message`, followed by "; failed to restore the index: <stderr>" when that
// run did not succeed.
[[nodiscard]] std::string restore_index_from_tree(const std::filesystem::path& folder,
                                                  const std::optional<std::string>& tree, std::string message);

}  // namespace qz::git
