#pragma once
// What a commit of the whole checkout checks before and after it moves the
// branch, read with one status run: HEAD, the branch, whether a merge is
// being resolved, the working tree's tree id (taken from that listing) and
// the staged tree. Each refusal is still the probe's own: a fact that calls
// for one (detached, another branch, a merge, no HEAD) runs that probe for
// its exact error. The working tree's tree takes the files through the
// repository's own filters, as the user's git would store them
// (RepositoryPrograms::kCheckoutFilters). Blocking (runs git).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/changes/git_changes.hpp"
#include "git/paths/repository_layout.hpp"
#include "git/records/git_op_error.hpp"
#include "git/snapshot/index_file_mark.hpp"

namespace qz::git {

struct CheckoutFacts {
  std::optional<std::string> head;             // lower-case; absent without commits
  std::optional<std::string> branch;           // absent when detached
  std::string status_output;                   // the listing itself
  std::vector<GitChangeEntry> changes;         // the listing's entries
  bool merging = false;                        // unmerged entries, or MERGE_HEAD
  std::optional<std::string> worktree_tree;    // lower-case; absent when it cannot be built
  std::optional<std::string> index_tree;       // lower-case; absent for an index git cannot write
  // The live index's mark, when it was the same before and after the status.
  std::optional<IndexFileMark> index_mark = std::nullopt;
};

// Fails only when the status cannot run ("Couldn't read the working-tree
// changes."); the trees are read only when `with_trees`.
Result<CheckoutFacts, GitOpError> read_checkout_facts(const RepositoryLayout& layout,
                                                      const std::filesystem::path& folder, bool with_trees);

// The checks of require_attached_session_branch, ensure_no_merge_in_progress
// and resolve_head_commit, in that order, on facts already read: the probe
// itself runs only to give a refusal its own text.
Result<std::string, GitOpError> require_checkpoint_state(const std::filesystem::path& folder,
                                                         const CheckoutFacts& facts, const std::string& branch);

}  // namespace qz::git
