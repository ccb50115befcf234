#pragma once
// The migration steps of the start-up schema run, one function per step (or
// part of a step), grouped in one file per table family. The run (see
// schema_run.cpp) calls them in its fixed order on the connection it is
// migrating. Each returns the DatabaseError that ends the run, or succeeds;
// steps whose errors are tolerated never fail.
//
#include <cstdint>

#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::storage::migration {

// session_migrations.cpp: sessions, changelog, task plans, scheduler, project tasks.
Result<void> add_first_session_columns(Connection& connection);
Result<void> drop_preserved_session_worktrees(Connection& connection);
Result<void> add_session_tree_columns(Connection& connection);
Result<void> add_changelog_entry_columns(Connection& connection);
Result<void> migrate_task_plan_status(Connection& connection);
Result<void> add_session_message_columns(Connection& connection);
Result<void> add_session_reasoning_effort_column(Connection& connection);
Result<void> add_session_team_columns(Connection& connection);
Result<void> migrate_scheduler_and_project_tasks(Connection& connection);
Result<void> move_open_project_tasks_to_backlog(Connection& connection);
Result<void> drop_planning_messages(Connection& connection);

// api_git_migrations.cpp: API log and git operation records.
Result<void> remove_api_log_foreign_key(Connection& connection);
Result<void> add_api_log_columns(Connection& connection);
Result<void> backfill_api_log_correlation(Connection& connection);
Result<void> index_api_log_columns(Connection& connection);
Result<void> add_git_operation_repository_path(Connection& connection);
Result<void> backfill_git_operation_repository_path(Connection& connection);

// handover_migrations.cpp: handover lineage and runs (the heal and the
// workspace-key normalization in handover_ownership.cpp).
Result<void> widen_handover_lineage_checkpoint_boundary(Connection& connection);
Result<void> add_handover_run_columns(Connection& connection);
Result<void> seed_handover_workspace_keys(Connection& connection);
Result<void> rebuild_handover_run_constraints(Connection& connection);
Result<void> heal_abandoned_handover_ownership(Connection& connection);
Result<void> normalize_handover_workspace_keys(Connection& connection);
Result<void> fail_duplicate_active_handover_runs(Connection& connection);

// merge_migrations.cpp: merge handover runs and account usage windows.
Result<void> widen_merge_handover_agent_check(Connection& connection);
Result<void> migrate_account_usage_window_scope(Connection& connection);
Result<void> delete_invalid_codex_usage_windows(Connection& connection);

// team_sync_migrations.cpp: team tables, shared boards and task sync.
Result<void> add_team_generation_columns(Connection& connection);
Result<void> add_team_turn_ledger_columns(Connection& connection);
Result<void> add_team_message_sequence_column(Connection& connection);
Result<void> add_shared_task_board_columns(Connection& connection);
Result<void> rebuild_task_sync_journal_v2(Connection& connection);
// Returns the number of bindings removed.
Result<std::int64_t> remove_unsupported_shared_boards(Connection& connection);

// orchestration_migrations.cpp: orchestration tables (the project-key
// convergence in orchestration_project_keys.cpp).
Result<void> migrate_managed_session_lifecycle(Connection& connection);
// The rebuild itself, inside the transaction the lifecycle migration opened;
// copies settled_at when the old table has it, else leaves every row unsettled.
Result<void> rebuild_managed_sessions_table(Connection& connection, bool has_settled_at);
Result<void> add_review_dispatch_and_terminal_columns(Connection& connection);
Result<void> add_step_attempt_usage_columns(Connection& connection);
Result<void> recover_steps_without_budget_admission(Connection& connection);
Result<void> add_approval_binding_columns(Connection& connection);
Result<void> add_orchestration_project_key_column(Connection& connection);
Result<void> migrate_orchestration_project_keys(Connection& connection);
// The convergence on a file whose schema is current: it runs only when a run
// can still change (one unfinished, or one without a key); otherwise every
// run is finished with its key, the duplicate repair has no unfinished run to
// look at and the index and triggers it ends with are already in place.
Result<void> migrate_orchestration_project_keys_on_current_schema(Connection& connection);

}  // namespace qz::storage::migration
