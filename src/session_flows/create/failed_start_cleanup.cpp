/*
 * Undoes what a failed session start left behind. roll_back_failed_managed_start is the longest
 * path: registrations, rows, worktree, then the spawn settlement. It does not stop an agent
 * process itself, so a start that had already launched one needs tear_down_failed_start_process to
 * run before it.
 */
#include "session_flows/create/failed_start_cleanup.hpp"

#include <utility>

#include "agents/app_state.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "project_context/session_leases.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "session_flows/prompt/turn_bookkeeping.hpp"
#include "sessions/abort_safe_teardown.hpp"

namespace qz::session_flows {

boost::asio::awaitable<void> release_session_registrations(agents::AppState& state, std::string session_id) {
  if (state.context_bridge) {
    auto revoke = project_context::revoke_session_tool_capabilities(*state.context_bridge, session_id);
    co_await std::move(revoke);
  }
  // The engine goes in as a plain pointer that may be null, so the turn records are dropped with
  // or without one.
  drop_session_turn_records(state.pending_verifications, state.prompt_context_engine.get(), session_id);
  if (state.project_context) {
    auto release = project_context::release_session_context(state.project_context, session_id);
    (void)co_await std::move(release);
  }
  if (state.prompt_context_engine) project_context::forget_context_session(*state.prompt_context_engine, session_id);
}

boost::asio::awaitable<Result<bool, std::string>> tear_down_failed_start_process(agents::AppState& state,
                                                                                 std::string session_id) {
  sessions::ProcessAbsenceProof proof = &sessions::prove_session_process_absent;
  auto teardown = sessions::run_abort_safe_teardown(state, std::move(session_id), std::move(proof));
  co_return co_await std::move(teardown);
}

boost::asio::awaitable<std::string> append_spawn_settlement_failure(
    agents::AppState& state, std::string message, std::optional<sessions::ManagedSpawnContext> spawn) {
  if (!spawn) co_return message;
  auto settlement = sessions::publish_orchestration_spawn(state, std::move(*spawn));
  auto settled = co_await std::move(settlement);
  // A successful settlement leaves no trace in the text: the caller's own message stays the error.
  if (settled.has_value()) co_return message;
  co_return message + "; additionally failed to settle the managed spawn reservation: " + settled.error();
}

boost::asio::awaitable<Result<bool, std::string>> roll_back_failed_managed_start(agents::AppState& state,
                                                                                 FailedManagedStart start) {
  // The id is copied, not moved, because the removal of the rows below still needs it.
  auto release = release_session_registrations(state, start.session_id);
  co_await std::move(release);
  auto removal = remove_provisional_session(state, start.session_id, start.superseded_id, start.receipt,
                                            start.recovery_in_place);
  auto removed = co_await std::move(removal);
  auto cleanup = cleanup_failed_start_worktree(state, start.project_path, start.worktree_path, std::move(start.guard));
  // Held back until the rows and the settlement have both succeeded. False is still a success: it
  // says only that the worktree is not proven gone.
  const bool worktree_absent = co_await std::move(cleanup);
  if (!removed.has_value()) co_return fail(std::move(removed.error()));
  auto settlement = sessions::publish_orchestration_spawn(state, std::move(start.spawn));
  // A refused settlement returns its text here, and the worktree answer is then lost to the
  // caller.
  QZ_CO_TRY_VOID(co_await std::move(settlement));
  co_return worktree_absent;
}

}  // namespace qz::session_flows
