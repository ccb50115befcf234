#include "commands/handover/merge_handover_commands.hpp"

#include "commands/handover/handover_commands_internal.hpp"
#include "storage/merge_handover/merge_handover_store.hpp"

namespace qz::commands {

Result<storage::MergeHandoverRun, std::string> reserve_merge_handover_run(agents::AppState& state,
                                                                          storage::NewMergeHandoverRun reservation) {
  // Both keys come first: a folder that cannot be resolved is reported before
  // any input check.
  QZ_TRY(reservation.project_path_key, storage::canonical_workspace_key(reservation.project_path, "base checkout"));
  QZ_TRY(reservation.source_worktree_key,
         storage::canonical_workspace_key(reservation.source_worktree_path, "source worktree"));
  storage::Database& database = *state.database;
  return handover_commands_detail::displayed(storage::insert_merge_handover_run(database, reservation));
}

Result<storage::MergeHandoverRun, std::string> save_merge_handover_seed_restore(
    agents::AppState& state, const std::string& run_id, const std::optional<std::string>& snapshot) {
  storage::Database& database = *state.database;
  return handover_commands_detail::displayed(storage::save_merge_handover_seed_restore_record(database, run_id, handover_commands_detail::as_view(snapshot)));
}

Result<storage::MergeHandoverRun, std::string> advance_merge_handover_run(agents::AppState& state,
                                                                          const std::string& run_id,
                                                                          const std::string& expected_stage,
                                                                          const std::string& next_stage,
                                                                          const std::optional<std::string>& merge_sha) {
  storage::Database& database = *state.database;
  return handover_commands_detail::displayed(
      storage::advance_merge_handover_run_record(database, run_id, expected_stage, next_stage, handover_commands_detail::as_view(merge_sha)));
}

Result<storage::MergeHandoverRun, std::string> fail_merge_handover_run(agents::AppState& state,
                                                                       const std::string& run_id,
                                                                       const std::string& expected_stage,
                                                                       const std::string& error) {
  storage::Database& database = *state.database;
  return handover_commands_detail::displayed(storage::fail_merge_handover_run_record(database, run_id, expected_stage, error));
}

Result<std::vector<storage::MergeHandoverRun>, std::string> load_active_merge_handover_runs(agents::AppState& state) {
  storage::Database& database = *state.database;
  return handover_commands_detail::displayed(storage::list_active_merge_handover_runs(database));
}

Result<std::optional<storage::MergeHandoverRun>, std::string> load_merge_handover_run(agents::AppState& state,
                                                                                      const std::string& run_id) {
  storage::Database& database = *state.database;
  return handover_commands_detail::displayed(storage::find_merge_handover_run(database, run_id));
}

}  // namespace qz::commands
