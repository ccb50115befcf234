/*
 * Shares a project's dependencies and ignored environment files into a workspace, node_modules
 * first. The short overload runs git for the listing and hands it to the other, which tries the
 * files one by one. Outcomes are collected and logged only after the last file was tried, so one
 * failed file does not stop the next.
 */
#include "worktree/share/share_project_dependencies.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/log/log.hpp"
#include "worktree/share/dependency_link.hpp"
#include "worktree/share/env_files.hpp"

namespace qz::worktree {

void share_project_dependencies(const std::filesystem::path& project, const std::filesystem::path& workspace) {
  share_project_dependencies(project, workspace, read_ignored_listing(project));
}

void share_project_dependencies(const std::filesystem::path& project, const std::filesystem::path& workspace,
                                const IgnoredListing& listing) {
  (void)link_shared_node_modules(project, workspace);
  std::vector<std::pair<std::string, EnvFileOutcome>> provisioned;
  for (auto& relative : ignored_env_files_of(listing)) {
    const auto outcome = provision_env_file(project, workspace, relative);
    // `relative` is moved from only here, after provisioning has read it.
    provisioned.emplace_back(std::move(relative), outcome);
  }
  for (const auto& [relative, outcome] : provisioned) {
    QZ_LOG_INFO("quillarbor_lib::commands::git_worktree", "[worktree-env] project={} worktree={} file={} outcome={}",
                project.string(), workspace.string(), relative, env_outcome_name(outcome));
  }
}

}  // namespace qz::worktree
