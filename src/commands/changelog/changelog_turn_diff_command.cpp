#include "commands/changelog/changelog_turn_diff_command.hpp"

#include "changelog/turn_diff.hpp"
#include "storage/database.hpp"

namespace qz::commands {

Result<git::GitDiffResult, std::string> changelog_turn_diff(agents::AppState& state, std::string session_id,
                                                            std::string entry_id, std::string project_path) {
  return changelog::compute_changelog_turn_diff(*state.database, session_id, entry_id, project_path);
}

}  // namespace qz::commands
