// Orchestration schema migrations and start-up repairs.
//
// Pending: each step below is a placeholder in its place in the start-up run
// and does nothing yet. A file created by this version already has every
// column these steps add; the indexes and triggers that follow them in the
// run are created there.
#include "storage/migrations/migration_steps_internal.hpp"

#include "storage/connection.hpp"

namespace qz::storage::migration {

// Step 53: rebuild orchestration_managed_sessions when it lacks settled_at or
// has a UNIQUE constraint or a foreign key (its indexes follow in the run).
Result<void> migrate_managed_session_lifecycle(Connection& /*connection*/) { return {}; }

// Step 54: review dispatch column with its back-fill; guarded terminal
// attestation columns.
Result<void> add_review_dispatch_and_terminal_columns(Connection& /*connection*/) { return {}; }

// Step 56, first part: guarded step attempt usage columns.
Result<void> add_step_attempt_usage_columns(Connection& /*connection*/) { return {}; }

// Step 56, second part: running schema-version-2 runs with a live step
// lacking budget admission become 'recovering'.
Result<void> recover_steps_without_budget_admission(Connection& /*connection*/) { return {}; }

// Step 56, third part: guarded approval binding columns (the approval indexes
// follow in the run).
Result<void> add_approval_binding_columns(Connection& /*connection*/) { return {}; }

// Step 56, last part: orchestration_runs.project_key when missing.
Result<void> add_orchestration_project_key_column(Connection& /*connection*/) { return {}; }

// Step 57: the project-key convergence in its own immediate transaction (the
// unique index and the two triggers follow in the run).
Result<void> migrate_orchestration_project_keys(Connection& /*connection*/) { return {}; }

}  // namespace qz::storage::migration
