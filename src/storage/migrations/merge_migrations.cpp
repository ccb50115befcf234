// Merge handover and account usage window migrations.
//
// Pending: each step below is a placeholder in its place in the start-up run
// and does nothing yet.
#include "storage/migrations/migration_steps_internal.hpp"

#include "storage/connection.hpp"

namespace qz::storage::migration {

// Step 26: rebuild merge_handover_runs when its agent check lacks 'grok'.
Result<void> widen_merge_handover_agent_check(Connection& /*connection*/) { return {}; }

// Step 41: rebuild account_usage_windows without scope_id into the scoped
// key, then delete the Codex rows whose window type names a limit error.
Result<void> migrate_account_usage_window_scope(Connection& /*connection*/) { return {}; }

}  // namespace qz::storage::migration
