#include "commands/changelog/changelog_turn_diff_command.hpp"

#include "changelog/turn_diff.hpp"
#include "storage/database.hpp"

namespace qz::commands {

Result<git::GitDiffResult, std::string> changelog_turn_diff(agents::AppState& state, std::string session_id,
                                                            std::string entry_id, std::string project_path) {
  const auto database = state.database;
  if (database == nullptr) return fail(std::string("Database error: the main database is not open"));
  return changelog::compute_changelog_turn_diff(*database, session_id, entry_id, project_path);
}

}  // namespace qz::commands
