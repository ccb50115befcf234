#pragma once
// Small git operations the handover, merge and resolution writes share:
// a branch-selection freshness check, git's full output in the C locale,
// the parents of a commit and the proven two-parent commit that records a handover merge. None moves a
// ref or touches a checkout. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

// stalePreview "Branch \"{name}\" changed after you selected it. ..." when
// an expected commit is given and differs from `current` byte for byte.
Result<void, GitOpError> ensure_branch_unchanged(const std::string& name, const std::string& current,
                                                 const std::optional<std::string>& expected);

// git with the untranslated messages the checks parse. The runner already
// pins the locale; this run gets the long limit instead of a read's.
[[nodiscard]] GitTextOutput run_git_c_locale(const std::filesystem::path& folder, const GitArgs& args);

// The words after the first of "git rev-list --parents -n 1 <commit>", in
// lower case; empty for an empty text.
[[nodiscard]] std::vector<std::string> parse_commit_parents(std::string_view text);

// Whether a path text holds a wildcard character: * ? [ ] { }.
[[nodiscard]] bool has_glob_metacharacter(std::string_view text);

struct HandoverMergeCommit {
  std::string commit;
  std::string tree;
};

// The merge commit of `source_tip` into `base_head` (first parent the base),
// on the tree of write_merge_tree, proven by its parents and tree; no ref
// moves.
Result<HandoverMergeCommit, GitOpError> create_handover_merge_commit(const std::filesystem::path& folder,
                                                                     const std::string& source_name,
                                                                     const std::string& source_tip,
                                                                     const std::string& destination_name,
                                                                     const std::string& base_head);

}  // namespace qz::git
