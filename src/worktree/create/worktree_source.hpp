#pragma once
// The checks before a worktree is made from a project: the project is a
// committed part of a git work tree, and the start revision has a tree that
// contains the project folder. Blocking (git).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qz::worktree {

struct SourceNotAWorkTree {};
struct SourceWithoutTree {};
struct SourceFolderMissing {
  std::string prefix;
};
struct SourceCheckFailed {
  std::string message;
};
struct SourceReady {
  std::string tree;
};
using WorktreeSourceCheck =
    std::variant<SourceNotAWorkTree, SourceWithoutTree, SourceFolderMissing, SourceCheckFailed, SourceReady>;

// "git rev-parse --verify --end-of-options <revision>^{tree}", or nothing.
[[nodiscard]] std::optional<std::string> resolve_revision_tree(const std::filesystem::path& folder,
                                                               std::string_view revision);
// The same for "^{commit}": the commit id a worktree add is given, so that a
// revision text is never read by git as an option.
[[nodiscard]] std::optional<std::string> resolve_revision_commit(const std::filesystem::path& folder,
                                                                 std::string_view revision);

// Whether refs/heads/<branch> exists.
[[nodiscard]] bool local_branch_exists(const std::filesystem::path& folder, std::string_view branch);

// The start revision ("HEAD" when absent) must have a tree, and with the
// project in a sub-folder, that tree must hold the folder.
[[nodiscard]] WorktreeSourceCheck verify_worktree_source(const std::filesystem::path& folder,
                                                         const std::optional<std::string>& start_revision);

}  // namespace qz::worktree
