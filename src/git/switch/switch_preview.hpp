#pragma once
// What a branch switch would do, read before the user confirms it: the
// local changes, the files the switch rewrites and where both collide,
// whether the target is checked out elsewhere or needs a tracking branch,
// and the exact source identity the switch will insist on. Taken under the
// repository's mutex and only from a moment when two snapshots agree.
// Changes nothing. Blocking.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/records/branch_previews.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

Result<SwitchPreview, GitOpError> preview_branch_switch(const std::filesystem::path& folder, const std::string& name,
                                                        bool target_is_remote);

// stalePreview "The current checkout changed after the preview. ...": the
// source moved between a preview and its switch (or within a preview).
[[nodiscard]] GitOpError switch_source_moved();

}  // namespace qz::git
