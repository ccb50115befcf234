#pragma once
// The shared_task_boards rows of the task-sync store: one binding per shared
// board this desktop owns or edits, keyed by shared_project_id, its
// board_path reserved while it exists. Only task-sync-v2 schema-2 bindings
// are read or stored. Each operation takes the database lock for its
// statements; failures are DatabaseError sentences.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::storage {

class Connection;
class Database;

struct SharedTaskBoardBinding {
  std::string shared_project_id;
  std::string board_path;  // an editor's is "shared-board:" + shared_project_id
  std::string board_title;
  std::string role;  // "owner" or "editor"
  std::string owner_display_name;
  std::string membership_id;
  std::string state;  // "key_pending", "active", "paused", "left" or "revoked"
  std::int64_t membership_generation = 1;
  std::int64_t key_epoch = 1;
  std::int64_t last_server_sequence = 0;
  std::string protocol_version = "task-sync-v2";
  std::int64_t schema_version = 2;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const SharedTaskBoardBinding&, const SharedTaskBoardBinding&) = default;
};

inline constexpr std::string_view kEditorBoardPathPrefix = "shared-board:";

// Every current binding, whatever its state, newest updated_at first, then
// by shared_project_id.
[[nodiscard]] Result<std::vector<SharedTaskBoardBinding>> load_shared_task_boards(Database& database);

// Inserts, or updates every column but created_at of the row with the same
// shared_project_id. Another board's path is refused ("Upsert
// shared_task_board failed: " + error), never taken over.
[[nodiscard]] Result<void> upsert_shared_task_board(Database& database, const SharedTaskBoardBinding& binding);
// The same inside the caller's lock and transaction.
[[nodiscard]] Result<void> upsert_shared_task_board(Connection& connection, const SharedTaskBoardBinding& binding);

// Whether a live binding (key_pending, active or paused) holds exactly this
// path, byte for byte. Every writer of project_tasks asks before it writes
// a list directly: such a list changes only through the board's signed
// operations. A blank path is never guarded (no query). "Read task-board
// sync guard: " + error.
[[nodiscard]] Result<bool> board_path_is_sync_guarded(Database& database, std::string_view board_path);

// After the cloud ended the share: the owner binding and the board's rows of
// the five other task-sync tables, in one transaction. The folder keeps its
// tasks.
[[nodiscard]] Result<void> remove_unshared_owner_binding(Database& database, const SharedTaskBoardBinding& binding);

}  // namespace qz::storage
