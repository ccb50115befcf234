/*
 * Calls the service synchronously and returns its Result unchanged, so the calling thread is
 * occupied until the diff is finished.
 */
#include "commands/changelog/changelog_turn_diff_command.hpp"

namespace qz::commands {

Result<git::GitDiffResult, std::string> changelog_turn_diff(changelog::ChangelogService& service,
                                                            std::string session_id, std::string entry_id,
                                                            std::string project_path) {
  return service.diff_turn(session_id, entry_id, project_path);
}

}  // namespace qz::commands
