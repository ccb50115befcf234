#pragma once
// Committing only the files the user picked, and only while the project,
// its branch and those files are as the user reviewed them. The selection
// is snapshotted into a tree through a private index and checked for new
// conflict markers; new files are recorded as intent-to-add; the commit is
// "git commit --only" over the selected paths (and the sources of selected
// renames), so other staged work stays staged.
//
// The commit runs the repository's hooks. Afterwards the new commit must
// have the reviewed parent and exactly the snapshot's tree; when a hook
// changed what was committed, the branch is moved back by compare-and-swap
// and the index put back byte for byte. Blocking.

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/status/worktree_source_changes.hpp"

namespace qz::git {

struct SelectedCommitRequest {
  std::string message = {};
  std::vector<std::string> selected_paths = {};
  std::optional<std::vector<WorktreeSourceChange>> reviewed_changes = std::nullopt;
  std::optional<std::string> expected_snapshot = std::nullopt;  // the reviewed working-tree identity
  std::optional<std::string> expected_head = std::nullopt;
  // The commit and the hooks it runs share the ten seconds of a local git
  // run, as the commit of the staged index does; at the limit git and its
  // hooks are stopped (SIGTERM first, so git can drop index.lock) and the
  // commit fails.
  std::chrono::milliseconds commit_limit = kGitReadLimit;
};

Result<GitOpResult, GitOpError> commit_selected_paths(const std::filesystem::path& folder,
                                                      const SelectedCommitRequest& request);

// The tree of `base` (a commit or tree) with `paths` taken from the working
// tree, built in a private "quillarbor-selected-<uuid>.index" that is
// always removed. The real index and the files are never touched.
Result<std::string, GitOpError> snapshot_selected_tree(const std::filesystem::path& folder, const std::string& base,
                                                       const std::vector<std::string>& paths);

// Takes `paths` out of the index again: "reset" with a HEAD, "rm --cached
// --ignore-unmatch" without one.
[[nodiscard]] GitTextOutput unstage_paths(const std::filesystem::path& folder, const std::vector<std::string>& paths,
                                          bool has_head);

// Adds the entry's path, and a rename's previous path, each once.
void collect_commit_paths(const WorktreeSourceChange& entry, std::vector<std::string>& paths,
                          std::set<std::string>& taken);

// True when the path is not among the reviewed entries, or its fresh entry
// differs from the reviewed one in any field.
[[nodiscard]] bool reviewed_entry_changed(const std::string& path, const std::vector<WorktreeSourceChange>& reviewed,
                                          const std::vector<WorktreeSourceChange>& fresh);

[[nodiscard]] std::string selected_commit_result_message(const std::optional<std::string>& branch);

}  // namespace qz::git
