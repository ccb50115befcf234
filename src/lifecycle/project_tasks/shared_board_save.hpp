#pragma once
// Where a change to a project's task list goes: a list bound to a shared
// board is changed through the board's signed operations, any other list in
// the local table. No shared board can be bound in this build yet, so every
// list is local; the shared boards take their lists over here.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "storage/records/project_tasks.hpp"

namespace qz::storage {
class Database;
}

namespace qz::lifecycle {

// The task as the shared board saved it, nothing when the list is local (the
// caller writes the table), or the board's refusal.
[[nodiscard]] Result<std::optional<storage::ProjectTask>, std::string> save_on_shared_board(
    storage::Database& database, const storage::ProjectTask& task, std::int64_t now);

}  // namespace qz::lifecycle
