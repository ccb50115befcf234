/*
 * Turns raw request arguments into checked values and a disk-space measurement, each step using
 * what earlier ones produced and the first failure ending the run. A separate helper cleans lists
 * of session ids.
 */
#include "worktree/disk/cleanup_request_checks.hpp"

#include "core/white_space.hpp"
#include "worktree/disk/reattach_validation.hpp"
#include "worktree/disk/session_arguments.hpp"

namespace qz::worktree {

Result<MeasuredCleanupRequest, std::string> measure_cleanup_request(const CleanupRequestArguments& arguments) {
  MeasuredCleanupRequest measured;
  QZ_TRY(measured.isolation, worktree::normalized_isolation(arguments.isolation));
  QZ_TRY(measured.project, worktree::canonical_existing_directory(arguments.project_path, "projectPath"));
  // The text is taken from the canonical path, so the measurement below sees the resolved project
  // and not the caller's spelling.
  measured.project_text = measured.project.string();
  // Needs the project and isolation settled above, so it cannot move ahead of them.
  QZ_TRY(measured.reattach_target,
         worktree::validate_reattach_target(measured.project, measured.isolation, arguments.reattach_worktree_path,
                                            arguments.reattach_branch));
  QZ_TRY(measured.admission,
         worktree::measure_session_disk_space(arguments.debug_session_id, measured.project_text, measured.isolation,
                                              arguments.reattach_worktree_path, arguments.reattach_branch,
                                              arguments.required_bytes));
  return measured;
}

std::set<std::string> trimmed_session_ids(const std::vector<std::string>& ids) {
  std::set<std::string> kept;
  for (const auto& id : ids) {
    const auto trimmed = trim_white_space(id);
    // The set also merges ids that become equal once trimmed: " a ", "a" and " " give just "a".
    if (!trimmed.empty()) kept.emplace(trimmed);
  }
  return kept;
}

}  // namespace qz::worktree
