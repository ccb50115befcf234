/*
 * Pairs an optional workspace key with the path texts stored for it, read over the caller's
 * connection.
 */
#include "orchestration/store/workspace_paths_frame.hpp"

namespace qz::orchestration {

Result<CommandWorkspaceSnapshot> read_command_workspace_snapshot(storage::Connection& connection,
                                                                 std::optional<CommandWorkspaceKey> key) {
  CommandWorkspaceSnapshot snapshot;
  if (key) {
    QZ_TRY(snapshot.texts, read_command_workspace_path_texts(connection, key->run_id, key->step_id, key->attempt));
  }
  // Moved last, because the read above still uses its fields.
  snapshot.key = std::move(key);
  return snapshot;
}

}  // namespace qz::orchestration
