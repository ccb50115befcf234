#pragma once
// Finding a board's local binding and checking it before a command trusts
// it. The messages carry no final full stop.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

// The current-kind binding of `shared_project_id` (byte for byte), none when
// there is none. "Failed to list shared task boards: " + the store's text.
[[nodiscard]] Result<std::optional<storage::SharedTaskBoardBinding>, std::string> find_shared_task_board_row(
    storage::Database& database, std::string_view shared_project_id);

// Id, role, state, path, title, an editor's synthetic path, counters and
// protocol, in that order; the first failure's text.
[[nodiscard]] Result<void, std::string> validate_shared_board_row(const storage::SharedTaskBoardBinding& row);

}  // namespace qz::remote
