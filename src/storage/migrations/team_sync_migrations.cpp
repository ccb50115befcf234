// Team, shared task board and task-sync migrations.
//
// Pending: each step below is a placeholder in its place in the start-up run
// and does nothing yet. A file created by this version already has every
// column these steps add.
#include "storage/migrations/migration_steps_internal.hpp"

#include "storage/connection.hpp"

namespace qz::storage::migration {

// Step 32, last part: team_tasks.assignment_generation and
// team_claims.generation (tolerated additions).
Result<void> add_team_generation_columns(Connection& /*connection*/) { return {}; }

// Step 35: team_turn_ledger.provider_turn_id and provider_reported_tokens
// (tolerated additions).
Result<void> add_team_turn_ledger_columns(Connection& /*connection*/) { return {}; }

// Step 44: protocol_version, schema_version and board_title (tolerated additions).
Result<void> add_shared_task_board_columns(Connection& /*connection*/) { return {}; }

// Step 46: rebuild the outbox and inbox into their current shape when the
// outbox lacks it.
Result<void> rebuild_task_sync_journal_v2(Connection& /*connection*/) { return {}; }

// Step 49: remove bindings of an unsupported protocol or schema version with
// their sync rows (and an editor's local tasks).
Result<void> remove_unsupported_shared_boards(Connection& /*connection*/) { return {}; }

}  // namespace qz::storage::migration
