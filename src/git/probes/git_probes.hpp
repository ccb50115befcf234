#pragma once
// Small read-only git questions that the guarded writes ask before and after
// they change a repository. Each runs one git command in the folder through
// the contained runner, takes no lock of its own and changes nothing.
// A git that cannot start or overruns its limit counts as a failure.
// Blocking: call from the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/runner/git_runner.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// The paths of "git status --porcelain -z", in git's order (each record
// without its two status columns and the blank; a rename by its new name),
// as text. Empty when git fails. `programs` kCheckoutFilters where the
// files must be seen as the user's git sees them (a proof of a user's
// checkout that the core writes).
[[nodiscard]] std::vector<std::string> git_status_porcelain(const std::filesystem::path& folder,
                                                            RepositoryPrograms programs = RepositoryPrograms::kOff);

// "git merge-base --is-ancestor": exit 0 true, 1 false; anything else
// (an unknown commit included) is a failure, never a false.
Result<bool, GitOpError> is_ancestor_commit(const std::filesystem::path& folder, const std::string& ancestor,
                                            const std::string& descendant);

// The commit HEAD names, in lower case.
Result<std::string, GitOpError> resolve_head_commit(const std::filesystem::path& folder);

// The unmerged paths of the index, sorted by their bytes, each once.
Result<std::vector<std::string>, GitOpError> list_unmerged_paths(const std::filesystem::path& folder);

// Whether MERGE_HEAD names something.
Result<bool, GitOpError> merge_head_exists(const std::filesystem::path& folder);

// The merge head's commit in lower case; nothing without a merge.
Result<std::optional<std::string>, GitOpError> read_merge_head_commit(const std::filesystem::path& folder);

// ASCII letters of an object id in lower case.
[[nodiscard]] std::string lower_object_id(std::string id);

}  // namespace qz::git
