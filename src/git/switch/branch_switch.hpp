#pragma once
// Switching a checkout to a branch picked from the branch list, after the
// user reviewed a switch preview. Refuses when the target or the source
// moved since the preview; with local changes it carries, commits or
// stashes them as the user chose; a remote-tracking target gets a local
// tracking branch; HEAD must arrive at the reviewed commit. Whatever it did
// before a failure is undone: the switch commit moved back, the stash
// applied again (the stash entry itself is never dropped), the tracking
// branch removed, the previous checkout restored. Holds the repository's
// mutex for its whole run. Blocking.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/records/branch_switch_strategy.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

struct SwitchBranchRequest {
  std::string name = {};                            // "<branch>" or "<remote>/<branch>"
  std::optional<bool> target_is_remote = std::nullopt;  // present: a reviewed switch
  std::optional<std::string> expected_target_sha = std::nullopt;
  std::optional<std::string> expected_source_head_sha = std::nullopt;
  std::optional<std::string> expected_source_index_tree_sha = std::nullopt;
  std::optional<std::string> expected_source_working_tree_sha = std::nullopt;
  std::optional<BranchSwitchStrategy> strategy = std::nullopt;  // absent: local changes are refused
  std::optional<std::string> commit_message = std::nullopt;
};

Result<GitOpResult, GitOpError> switch_branch_in_checkout(const std::filesystem::path& folder,
                                                          const SwitchBranchRequest& request);

}  // namespace qz::git
