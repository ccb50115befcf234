// API log and git operation record migrations.
//
// Pending: each step below is a placeholder in its place in the start-up run
// and does nothing yet. A file created by this version already has every
// column these steps add; only older files need them.
#include "storage/migrations/migration_steps_internal.hpp"

#include "storage/connection.hpp"

namespace qz::storage::migration {

// Step 11, second part: rebuild an api_logs whose stored definition holds a
// FOREIGN KEY without it (untransacted, errors ignored).
Result<void> remove_api_log_foreign_key(Connection& /*connection*/) { return {}; }

// Step 55: the twelve guarded api_logs columns, then the correlation
// back-fill and the outcome fix at every start.
Result<void> add_api_log_columns_and_backfill(Connection& /*connection*/) { return {}; }

// Step 59, first part: add repository_path when missing and fill it from
// project_path where it is NULL or blank (the index follows in the run).
Result<void> add_git_operation_repository_path(Connection& /*connection*/) { return {}; }

}  // namespace qz::storage::migration
