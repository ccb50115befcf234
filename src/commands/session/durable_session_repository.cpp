#include "commands/session/durable_session_repository.hpp"

#include "merge_integration/repository_mutation_guard.hpp"

namespace qz::commands {

Result<void, std::string> check_durable_session_repository(storage::Database& database, const std::string& session_id,
                                                           const SessionRepositoryPaths& paths) {
  QZ_TRY_VOID(merge_integration::guard_session_mutation(database, session_id));
  for (const auto* path : {&paths.project_path, &paths.worktree_path}) {
    if (*path && !path->value().empty()) QZ_TRY_VOID(merge_integration::guard_repository_mutation(database, **path));
  }
  return {};
}

}  // namespace qz::commands
