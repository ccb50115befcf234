/*
 * Turns git's porcelain listing into entries, gathering attribute lines in one pending record
 * until a blank line, a new "worktree " line or the end of the text closes it. Reading a folder's
 * list first confirms that the folder is in a work tree, then runs git and lets the managed-root
 * check mark each entry.
 */
#include "git/worktrees/worktree_list.hpp"

#include "git/probes/repository_facts.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/default_worktree_root.hpp"

namespace qz::git {

std::vector<WorktreeListEntry> parse_worktree_porcelain(std::string_view text, const ManagedPathCheck& is_managed) {
  std::vector<WorktreeListEntry> entries;
  PendingWorktreeEntry pending;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; end + 1 would then wrap to 0 and the loop would never
    // finish.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only a carriage return ends a line early: anything else, a blank or
    // the last byte of a UTF-8 letter, belongs to the folder's name.
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (line.empty()) {
      flush_worktree_entry(entries, pending, is_managed);
    } else if (line.size() > 8 && line.starts_with("worktree ")) {
      if (pending.path) flush_worktree_entry(entries, pending, is_managed);
      pending.path = std::string(line.substr(9));
    } else if (line.starts_with("HEAD ")) {
      pending.head = std::string(line.substr(5));
    } else if (line == "locked" || line.starts_with("locked ")) {
      pending.locked = true;
    } else if (line.starts_with("branch ")) {
      // The full ref is kept here; "refs/heads/" is dropped when the entry is closed.
      pending.branch = std::string(line.substr(7));
    } else if (line == "prunable" || line.starts_with("prunable ")) {
      pending.prunable = true;
    }
  }
  // The last entry may have no blank line after it. If one did close it, no path is pending and
  // this call appends nothing.
  flush_worktree_entry(entries, pending, is_managed);
  if (!entries.empty()) entries.front().is_main = true;
  return entries;
}

std::vector<WorktreeListEntry> read_worktree_list(const std::filesystem::path& folder) {
  if (!folder_is_inside_work_tree(folder)) return {};
  const auto porcelain = git_stdout_trimmed(folder, {"worktree", "list", "--porcelain"});
  if (!porcelain) return {};
  return parse_worktree_porcelain(*porcelain, [](const std::filesystem::path& path) {
    // A registered worktree whose folder is gone cannot be canonicalised, so it is listed as not
    // managed.
    return is_within_managed_worktree_roots(path);
  });
}

}  // namespace qz::git
