/*
 * Works out which session worktrees could be removed to make room for a debug session, and
 * registers the answer under a token; it removes nothing itself. After the request checks and a
 * measurement, a session snapshot is turned into protected state, from which candidates are
 * selected, screened for writers, sized and ordered. Each stage takes over the candidate list of
 * the one before. The registered record is what execute_session_disk_cleanup later compares its
 * request with.
 */
#include "disk_cleanup/cleanup_preview_command.hpp"

#include <memory>
#include <set>

#include "agents/startup_recovery.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "disk_cleanup/session_binding_checks.hpp"
#include "disk_cleanup/writer_absence_gate.hpp"
#include "worktree/disk/candidate_selection.hpp"
#include "worktree/disk/cleanup_measurement.hpp"
#include "worktree/disk/session_arguments.hpp"
#include "worktree/disk/session_ownership.hpp"
#include "worktree/disk/writer_screening.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::disk_cleanup {
namespace cleanup_preview_detail {

// Prefixes failures of the blocking tasks themselves; errors that the steps return are passed on
// without it.
constexpr const char* kTaskFailed = "Disk cleanup preview task failed: ";

}  // namespace cleanup_preview_detail

boost::asio::awaitable<Result<worktree::CleanupPreviewResult, std::string>> preview_session_disk_cleanup(
    worktree::CleanupSessionSources sessions, const agents::StartupRecovery& recovery,
    worktree::WorkspaceWriteGate& write_gate, terminal::TerminalPool& terminals,
    worktree::CleanupPreviewRegistry& registry, CleanupPreviewRequest request) {
  using namespace cleanup_preview_detail;
  QZ_CO_TRY(const auto debug_session_id, worktree::parse_debug_session_id(request.arguments.debug_session_id));
  QZ_CO_TRY_VOID(registry.ensure_recovery_not_cancelled(debug_session_id));
  QZ_CO_TRY_VOID(worktree::ensure_session_recovery_complete(recovery));
  auto ownership = worktree::ensure_low_disk_session_unowned(sessions, request.arguments.debug_session_id);
  QZ_CO_TRY_VOID(co_await std::move(ownership));

  // Shared with the measuring closure so that the request stays alive while the pool works on it,
  // and read again below for the support and open session ids.
  auto shared_request = std::make_shared<const CleanupPreviewRequest>(std::move(request));
  auto measure = [shared_request] { return worktree::measure_cleanup_request(shared_request->arguments); };
  auto joined = co_await rt::run_blocking(std::move(measure));
  if (!joined) co_return fail(kTaskFailed + joined.error().display());
  QZ_CO_TRY(auto measured, std::move(*joined));

  auto support_check =
      worktree::check_support_session(sessions, measured.project_text, shared_request->support_session_id);
  QZ_CO_TRY(auto support_session_id, co_await std::move(support_check));

  worktree::CleanupProtectedState state;
  // These ids come from the caller, whereas the rest of the session state comes from the snapshot.
  state.open_session_ids = worktree::trimmed_session_ids(shared_request->open_session_ids);
  QZ_CO_TRY(auto snapshot, co_await worktree::read_cleanup_session_snapshot(sessions));
  state.rows = std::move(snapshot.rows);
  state.open_row_ids = std::move(snapshot.open_row_ids);
  state.lifecycle_ids = std::move(snapshot.lifecycle_ids);
  state.live_sessions = std::move(snapshot.live_sessions);
  state.agent_handle_ids = std::move(snapshot.agent_handle_ids);
  state.recovering_ids = std::move(snapshot.recovering_ids);
  // Copied, not moved, because the preview record needs the same target at the end.
  state.reattach_target = measured.reattach_target;
  state.destination_path = measured.admission.destination_path;

  // Constant from here on and owned jointly with the selection closure, so the state remains valid
  // on the pool thread even if this frame ends first.
  auto shared_state = std::make_shared<const worktree::CleanupProtectedState>(std::move(state));
  auto select = [shared_state, checks = session_binding_checks(write_gate.database())] {
    return worktree::select_cleanup_candidates(*shared_state, checks);
  };
  auto selected = co_await rt::run_blocking(std::move(select));
  if (!selected) co_return fail(kTaskFailed + selected.error().display());
  // Two layers again: the line above handled a task that did not complete, this one handles an
  // error from the selection.
  QZ_CO_TRY(auto accepted, std::move(*selected));

  // Screening comes before sizing, so sizes are measured only for candidates that passed the
  // writer gate.
  auto screening =
      worktree::screen_workspace_writers(write_gate.lifecycle_gate(), std::move(accepted),
                                         writer_gate_for(terminals, {sessions.hidden_writers, sessions.live_agents}));
  QZ_CO_TRY(auto screened, co_await std::move(screening));

  // The closure owns the list and gives it away when it runs, hence mutable; it can run only once.
  auto measure_sizes = [candidates = std::move(screened)]() mutable {
    return worktree::measure_cleanup_candidates(std::move(candidates));
  };
  auto sized = co_await rt::run_blocking(std::move(measure_sizes));
  if (!sized) co_return fail(kTaskFailed + sized.error().display());
  auto ordered = worktree::order_cleanup_candidates(std::move(*sized));

  worktree::CleanupPreviewResult result;
  result.debug_session_id = measured.admission.debug_session_id;
  result.support_session_id = support_session_id;
  result.destination_path = measured.admission.destination_path;
  result.available_bytes = measured.admission.available_bytes;
  result.required_bytes = measured.admission.required_bytes;
  result.candidates = std::move(ordered.candidates);
  // Called once the candidates and byte counts are in place in the result.
  worktree::settle_preview_totals(result);

  // Holds the fields that request_matches_preview compares, plus the candidates and open sessions
  // that the execution's selection uses. A field added to that comparison must be filled in here
  // as well.
  worktree::CleanupPreviewRecord record;
  record.debug_session_id = result.debug_session_id;
  record.project_path = measured.project_text;
  record.isolation = measured.isolation;
  record.destination_path = result.destination_path;
  record.support_session_id = support_session_id;
  record.reattach_target = measured.reattach_target;
  // Trimmed anew from the request, since the first list was moved into the selection state. The
  // execution protects these sessions even if they have been closed by then.
  record.open_session_ids = worktree::trimmed_session_ids(shared_request->open_session_ids);
  for (const auto& candidate : result.candidates) {
    // Keyed by session id; if an id occurred twice, the later checkout would replace the earlier
    // one.
    record.candidates.insert_or_assign(
        candidate.session_id,
        worktree::PreviewedCheckout{candidate.project_path, candidate.worktree_path, candidate.branch});
  }
  record.required_bytes = result.required_bytes;
  // The time comes from the registry's own clock, not from one read here.
  record.created_at = registry.now();
  // Registration is the last step that can fail, so an error in an earlier step leaves no preview
  // behind. The token exists only in the result, which is returned only if registration succeeded.
  QZ_CO_TRY(result.preview_token, registry.register_cleanup_preview(std::move(record)));
  co_return result;
}

}  // namespace qz::disk_cleanup
