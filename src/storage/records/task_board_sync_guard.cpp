/*
 * Answers, with one read-only query, whether a project path is held by a shared board in one of
 * the three live states.
 */
#include "storage/records/task_board_sync_guard.hpp"

#include <cstdint>

#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::storage {

Result<bool> has_active_shared_board(Database& database, std::string_view project_path) {
  if (is_blank(project_path)) return false;
  return database.with_connection([&](Connection& connection) -> Result<bool> {
    // The SQL matches that of board_path_is_sync_guarded in shared_board_bindings.cpp, so a change
    // to the live states belongs in both.
    QZ_TRY(std::int64_t bound,
           with_context(query_one_value(connection,
                                        "SELECT EXISTS (SELECT 1 FROM shared_task_boards WHERE board_path = ?1 AND "
                                        "protocol_version = 'task-sync-v2' AND schema_version = 2 AND state IN "
                                        "('key_pending', 'active', 'paused'))",
                                        &Row::int64, project_path),
                        "Read task-board sync guard: "));
    return bound != 0;
  });
}

}  // namespace qz::storage
