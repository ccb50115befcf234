#pragma once
// The ownership checks of the clean-up selections that read the main
// database: whether a session belongs to an orchestration run, and whether
// a supervised merge integration owns the session or its repository.
// Blocking (database): the selections call them from the blocking pool. The
// main database outlives every job that runs them.

#include "worktree/disk/candidate_selection.hpp"

namespace qz::storage {
class Database;
}

namespace qz::disk_cleanup {

// A blank session id is bound to no run (no look-up). The two guards are the
// merge integration's own.
[[nodiscard]] worktree::SessionBindingChecks session_binding_checks(storage::Database& database);

}  // namespace qz::disk_cleanup
