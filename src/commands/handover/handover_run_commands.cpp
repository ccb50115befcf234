/*
 * Connects the handover run and lineage commands to the storage layer, turning store failures into
 * display text. Most commands are single synchronous store calls on the state's database;
 * reserving a run first derives a canonical key from the workspace path. Completing a run is a
 * coroutine that loads the record, checks the live-session registry under its lock, and writes
 * while that lock is still held.
 */
#include "commands/handover/handover_run_commands.hpp"

#include "commands/handover/handover_commands_internal.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "storage/canonical_path.hpp"
#include "storage/records/handover_runs.hpp"

namespace qz::commands {

// Records a new run. Both the path as given and its canonical key are stored, so the key can serve
// for matching while the original spelling is kept.
Result<storage::HandoverRunRecord, std::string> reserve_handover_run(
    agents::AppState& state, const std::string& run_id, const std::string& source_session_id,
    const std::optional<std::string>& target_session_id, const std::string& source_workspace_path,
    const std::optional<std::string>& source_branch, const std::string& target_provider, const std::string& phase) {
  // A path that cannot be resolved ends the command here, before the database is touched, so no
  // run is stored without a key.
  auto key = storage::canonicalize_display_path(source_workspace_path);
  if (!key.has_value()) {
    return fail("The handover workspace cannot be resolved exactly: " + key.error().display());
  }
  storage::Database& database = *state.database;
  // The optional texts are views into the caller's strings, so this input is valid only during the
  // call. An absent value stays null, while an empty string becomes an empty view; the two are not
  // merged.
  const storage::HandoverRunInput input{
      .run_id = run_id,
      .source_session_id = source_session_id,
      .target_session_id = handover_commands_detail::as_view(target_session_id),
      .source_workspace_path = source_workspace_path,
      .source_workspace_key = *key,
      .source_branch = handover_commands_detail::as_view(source_branch),
      .target_provider = target_provider,
      .phase = phase,
  };
  return handover_commands_detail::displayed(storage::insert_handover_run(database, input));
}

// Passes phase and status on unchecked, so any rule about permitted transitions has to be enforced
// by the store. An absent target session reaches it as null.
Result<storage::HandoverRunRecord, std::string> update_handover_run(agents::AppState& state, const std::string& run_id,
                                                                   const std::optional<std::string>& target_session_id,
                                                                   const std::string& phase,
                                                                   const std::string& status) {
  storage::Database& database = *state.database;
  return handover_commands_detail::displayed(storage::set_handover_run_state(
      database, run_id, handover_commands_detail::as_view(target_session_id), phase, status));
}

Result<storage::HandoverRunRecord, std::string> save_handover_recovery_snapshot(agents::AppState& state,
                                                                               const std::string& run_id,
                                                                               const std::string& snapshot) {
  storage::Database& database = *state.database;
  return handover_commands_detail::displayed(storage::store_handover_recovery_snapshot(database, run_id, snapshot));
}

Result<std::vector<storage::HandoverRunRecord>, std::string> load_active_handover_runs(agents::AppState& state) {
  storage::Database& database = *state.database;
  return handover_commands_detail::displayed(storage::list_active_handover_runs(database));
}

// The state is held by reference across suspensions, so the caller must keep it alive until the
// coroutine finishes.
boost::asio::awaitable<Result<storage::HandoverRunRecord, std::string>> complete_interactive_handover_run(
    agents::AppState& state, std::string run_id) {
  // Shares ownership of the database, so a task on the blocking pool keeps it alive by itself.
  const std::shared_ptr<storage::Database> database = state.database;
  auto load = [database, run_id] { return storage::load_handover_run(*database, run_id); };
  // The result has three layers, unwrapped in order below: whether the task ran, whether the store
  // call succeeded, and whether a run with this id exists.
  auto loaded = co_await rt::run_blocking(std::move(load));
  if (!loaded) co_return fail("Load handover run task failed: " + loaded.error().display());
  if (!loaded->has_value()) co_return fail(loaded->error().display());
  // Refers into the loaded result, which lives in the coroutine frame and so survives the later
  // suspensions.
  const std::optional<storage::HandoverRunRecord>& run = loaded->value();
  if (!run.has_value()) co_return fail("Handover run not found: " + run_id);
  // Without a target session there is no key to look up in the registry, so liveness could not be
  // decided.
  if (!run->target_session_id.has_value()) co_return fail(std::string("Interactive handover target session is missing"));

  // Registry lock first, database lock inside it: no session can register
  // for the target between the check and the write.
  auto live_agents = co_await state.live_agents.lock();
  if (live_agents->contains(*run->target_session_id)) {
    co_return fail(std::string("Interactive handover ownership cannot be released while the target process is running"));
  }
  auto complete = [database, run_id] { return storage::complete_handover_run(*database, run_id); };
  // The registry guard is still in scope during this wait and is released only when the coroutine
  // ends. Narrowing its scope would let a target session start before the run is completed.
  auto completed = co_await rt::run_blocking(std::move(complete));
  if (!completed) co_return fail("Complete handover run task failed: " + completed.error().display());
  co_return handover_commands_detail::displayed(std::move(*completed));
}

// Stores where a target session came from, keyed for later reading by load_handover_lineage. The
// source model is optional and passed as a view.
Result<storage::HandoverLineage, std::string> save_handover_lineage(agents::AppState& state,
                                                                    const std::string& target_session_id,
                                                                    const std::string& source_session_id,
                                                                    const std::string& source_provider,
                                                                    const std::optional<std::string>& source_model,
                                                                    const std::string& checkpoint_content) {
  storage::Database& database = *state.database;
  return handover_commands_detail::displayed(
      storage::upsert_handover_lineage(database, target_session_id, source_session_id, source_provider,
                                       handover_commands_detail::as_view(source_model), checkpoint_content));
}

// A missing lineage is a success holding an empty optional; only a store failure gives an error
// text.
Result<std::optional<storage::HandoverLineage>, std::string> load_handover_lineage(
    agents::AppState& state, const std::string& target_session_id) {
  storage::Database& database = *state.database;
  return handover_commands_detail::displayed(storage::get_handover_lineage(database, target_session_id));
}

}  // namespace qz::commands
