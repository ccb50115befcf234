#pragma once
// A branch picked from the branch list, resolved to its commit: a local
// branch by its name, a remote-tracking one written "<remote>/<branch>".
// Blocking.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct BranchStartPoint {
  std::string name;        // trimmed, as picked
  std::string full_ref;    // refs/heads/<name> or refs/remotes/<name>
  std::string commit;
  std::string local_name;  // the branch part of a remote name
  bool remote = false;
};

Result<BranchStartPoint, GitOpError> resolve_branch_start_point(const std::filesystem::path& folder,
                                                                const std::string& picked, bool remote);

// "Branch \"{name}\" changed after you selected it. ..." (stalePreview).
[[nodiscard]] GitOpError branch_changed_after_selection(const std::string& name);

}  // namespace qz::git
