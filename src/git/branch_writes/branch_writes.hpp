#pragma once
// Creating and deleting a local branch from the interface, each checked
// against what the user reviewed and answering with an undo token. Both
// hold the repository's mutex for their whole run. Blocking.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/records/branch_previews.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

struct CreateBranchRequest {
  std::string name;
  std::optional<std::string> from_ref;
  bool checkout = false;
  std::optional<bool> from_ref_is_remote;  // present: picked from the branch list
  std::optional<std::string> expected_start_sha;
};

Result<GitOpResult, GitOpError> create_branch_in_checkout(const std::filesystem::path& folder,
                                                          const CreateBranchRequest& request);

struct DeleteBranchRequest {
  std::string name;  // used exactly as given
  bool force = false;
  std::optional<std::string> expected_tip;
  std::optional<std::string> expected_target;
};

Result<GitOpResult, GitOpError> delete_branch_in_checkout(const std::filesystem::path& folder,
                                                          const DeleteBranchRequest& request);

// What the user reviews before a branch deletion: whether the branch is the
// checkout's current branch or protected, and how many of its commits the
// checkout's HEAD lacks, with the two commits a later deletion must still
// find. The name is used exactly as given. Errors: branchNotFound "Branch
// \"{b}\" no longer exists.", detachedHead "The current checkout has no
// commit to compare against.", unknown "Couldn't determine whether the
// branch is merged.".
Result<DeleteBranchPreview, GitOpError> inspect_branch_deletion(const std::filesystem::path& folder,
                                                               const std::string& name);

// The deletion guard of both, and of the discard of a closed session's
// branch: refuses the branch of the project's own checkout, the first
// worktree git lists ("Branch \"{b}\" is checked out in Current checkout.
// Switch Current checkout to another branch before deleting it."), and a
// branch a remote advertises as its default ("Branch \"{b}\" is advertised
// as a remote's default branch. Change the remote default branch before
// deleting it."). Names compare byte for byte. A branch checked out only in
// another worktree passes: its deleter detaches that checkout itself.
Result<void, std::string> guard_branch_deletion(const std::filesystem::path& folder, const std::string& name);

// Takes a branch that was just created out again, only while it is not
// checked out and still names `start`: the empty text when it worked, else
// why it was refused or failed.
[[nodiscard]] std::string remove_created_branch(const std::filesystem::path& folder, const std::string& name,
                                                const std::string& start);

}  // namespace qz::git
