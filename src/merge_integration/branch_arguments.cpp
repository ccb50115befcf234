/*
 * Vets branch names with a plain text check first and then with git's own check-ref-format, so a
 * name is accepted only when git prints it back unchanged.
 */
#include "merge_integration/branch_arguments.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/app_error.hpp"
#include "git/runner/git_wrappers.hpp"
#include "storage/merge_integration/merge_integration_rules.hpp"

namespace qz::merge_integration {

Result<void> check_branch_argument(const std::string& project_path, std::string_view label, const std::string& name) {
  if (name.starts_with('-')) {
    return fail(storage::invalid_merge_integration_run(fmt::format("{} must not start with \"-\"", label)));
  }
  // Run where the project is when it exists: "--branch" expands "@{-N}"
  // against a repository.
  std::error_code error;
  // The error_code overload keeps a missing or unreadable project path from throwing; the check
  // then runs in the temporary directory.
  const std::filesystem::path folder =
      std::filesystem::is_directory(project_path, error) ? std::filesystem::path(project_path)
                                                         : std::filesystem::temp_directory_path();
  const auto checked = git::run_git_text(folder, {"check-ref-format", "--branch", name});
  // Success alone is not enough: "@{-1}" can succeed and print "main", which differs from the
  // input and is refused.
  if (!checked.success || checked.stdout_text != name) {
    return fail(storage::invalid_merge_integration_run(
        fmt::format("{} is not a valid Git branch name: {}", label, name)));
  }
  return {};
}

Result<void> check_run_branches(const storage::MergeIntegrationRun& run) {
  QZ_TRY_VOID(check_branch_argument(run.project_path, "source_branch", run.source_branch));
  return check_branch_argument(run.project_path, "base_branch", run.base_branch);
}

}  // namespace qz::merge_integration
