/*
 * Folds the outcome of putting the index back into the caller's message, so one string can report
 * both failures.
 */
#include "git/snapshot/restore_index_from_tree.hpp"

#include "git/runner/git_wrappers.hpp"

namespace qz::git {

std::string restore_index_from_tree(const std::filesystem::path& folder, const std::optional<std::string>& tree,
                                    std::string message) {
  if (!tree) return message;
  // "--end-of-options" keeps a tree name with a leading dash from being read as an option.
  const auto restored = run_git_text(folder, {"read-tree", "--end-of-options", *tree});
  if (restored.success) return message;
  return message + "; failed to restore the index: " + restored.stderr_text;
}

}  // namespace qz::git
