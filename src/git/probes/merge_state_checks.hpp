#pragma once
// Refusals shared by the guarded commits: a merge still being resolved, and
// newly added conflict-marker blocks between two trees. Blocking.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// mergeConflict "A merge is still being resolved. ..." when MERGE_HEAD
// exists or the index holds unmerged entries (listed in `files`).
Result<void, GitOpError> ensure_no_merge_in_progress(const std::filesystem::path& folder);

// The paths, sorted and each once, whose change from `base` (a commit or
// tree) to `tree` adds conflict markers.
Result<std::vector<std::string>, GitOpError> check_no_conflict_markers(const std::filesystem::path& folder,
                                                                       const std::string& base,
                                                                       const std::string& tree);

// A commit or tree id from the caller: trimmed, 40 or 64 hexadecimal
// digits, returned in lower case; else invalidName "The {name} is not a
// complete Git commit ID.".
Result<std::string, GitOpError> normalize_object_id(std::string_view name, std::string_view text);

// normalize_object_id, then git must know the id as an object of `kind`
// ("commit" or "tree"); else branchMismatch "Git could not verify the exact {name}.".
Result<std::string, GitOpError> verify_exact_object(const std::filesystem::path& folder, std::string_view name,
                                                    std::string_view text, std::string_view kind);

}  // namespace qz::git
