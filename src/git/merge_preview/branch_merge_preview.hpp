#pragma once
// What merging a local branch into the checked-out one would do, computed
// without touching a branch, the index or the working tree (conflicts come
// from "git merge-tree"). The exact tips it reports are what the merge
// later re-checks. Holds the repository's mutex. Blocking.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/records/branch_previews.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

Result<MergePreview, GitOpError> preview_branch_merge(const std::filesystem::path& folder, const std::string& source);

struct PredictedConflicts {
  bool will_conflict = false;
  std::vector<std::string> files;
};

// The three-argument "git merge-tree" reading: every path whose merged
// text holds a conflict block, once, in the order first seen. Nothing when
// git cannot answer (no prediction is possible).
[[nodiscard]] std::optional<PredictedConflicts> predict_merge_conflicts(const std::filesystem::path& folder,
                                                                        const std::string& target,
                                                                        const std::string& source);

}  // namespace qz::git
