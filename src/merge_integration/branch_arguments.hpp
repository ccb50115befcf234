#pragma once
// The branch names a receipt hands to git. They come from the interface, so
// a name git would read as an option, or one git does not accept as a
// branch, is refused before any ref is built from it. Blocking (git).

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::merge_integration {

// "Invalid merge integration run: {label} must not start with \"-\"",
// "Invalid merge integration run: {label} is not a valid Git branch name:
// {name}" (database errors).
Result<void> check_branch_argument(const std::string& project_path, std::string_view label, const std::string& name);

// The source and the base branch of the run, in that order.
Result<void> check_run_branches(const storage::MergeIntegrationRun& run);

}  // namespace qz::merge_integration
