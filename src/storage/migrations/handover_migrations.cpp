// Handover lineage and handover-run migrations, the ownership heal and the
// workspace-key normalization.
//
// Pending: each step below is a placeholder in its place in the start-up run
// and does nothing yet. A file created by this version already has the
// current definitions; only older files need the rebuilds.
#include "storage/migrations/migration_steps_internal.hpp"

#include "storage/connection.hpp"

namespace qz::storage::migration {

// Step 16: rebuild handover_lineage when its stored definition still bounds
// the checkpoint to 2097152 bytes.
Result<void> widen_handover_lineage_checkpoint_boundary(Connection& /*connection*/) { return {}; }

// Step 18, first part: tolerated additions of source_workspace_key and
// recovery_snapshot.
Result<void> add_handover_run_columns(Connection& /*connection*/) { return {}; }

// Step 19: source_workspace_key = source_workspace_path where it is NULL or blank.
Result<void> seed_handover_workspace_keys(Connection& /*connection*/) { return {}; }

// Step 20: the completion-check, phase and provider rebuilds, each behind its
// own schema-text probe.
Result<void> rebuild_handover_run_constraints(Connection& /*connection*/) { return {}; }

// Step 22: release abandoned ownership (24 hours) and log what was released;
// a failure is logged at level error and the run goes on.
Result<void> heal_abandoned_handover_ownership(Connection& /*connection*/) { return {}; }

// Step 23: recompute the workspace key of every active run; fail the runs
// whose workspace no longer exists.
Result<void> normalize_handover_workspace_keys(Connection& /*connection*/) { return {}; }

// Step 24, first part: fail every active run that shares its source session
// or workspace key with another active run (the unique indexes follow in the
// run).
Result<void> fail_duplicate_active_handover_runs(Connection& /*connection*/) { return {}; }

}  // namespace qz::storage::migration
