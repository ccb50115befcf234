/*
 * Removes worktrees chosen from an earlier cleanup preview, in one coroutine whose steps depend on
 * their order. The request is checked and measured first; then its token is exchanged for the
 * stored record and the two are compared. Under the lifecycle lock the checks that may have gone
 * stale are repeated and the candidates are selected against a new snapshot. The lock then moves
 * into the blocking removal task, after which project contexts are refreshed and the disk space is
 * measured again for the result.
 */
#include "disk_cleanup/cleanup_execution_command.hpp"

#include <memory>
#include <set>

#include "agents/startup_recovery.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "disk_cleanup/session_binding_checks.hpp"
#include "disk_cleanup/writer_absence_gate.hpp"
#include "project_context/engine/prompt_context_engine.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "worktree/disk/cleanup_checks.hpp"
#include "worktree/disk/cleanup_removal.hpp"
#include "worktree/disk/execution_result.hpp"
#include "worktree/disk/execution_selection.hpp"
#include "worktree/disk/reattach_validation.hpp"
#include "worktree/disk/session_arguments.hpp"
#include "worktree/disk/session_ownership.hpp"
#include "worktree/lock/workspace_write_gate.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::disk_cleanup {
namespace cleanup_execution_detail {

constexpr const char* kNoLongerMatches = "The cleanup request no longer matches its preview; create a new preview";

// Whether the request, as measured now, still describes the taken preview.
bool request_matches_preview(const worktree::CleanupPreviewRecord& preview,
                             const worktree::MeasuredCleanupRequest& measured,
                             const std::optional<std::string>& support_session_id) {
  // The support session id compared here is the one the check returned, not the raw text of the
  // request. Paths go through same_path; the other fields must be equal, so even a changed byte
  // requirement is a mismatch. Chosen and open session ids are not compared, since the selection
  // deals with them.
  return preview.debug_session_id == measured.admission.debug_session_id &&
         preview.support_session_id == support_session_id &&
         worktree::same_path(preview.project_path, measured.project_text) &&
         preview.isolation == measured.isolation &&
         worktree::same_path(preview.destination_path, measured.admission.destination_path) &&
         preview.required_bytes == measured.admission.required_bytes &&
         preview.reattach_target == measured.reattach_target;
}

// The chosen ids trimmed, blanks and repetitions dropped, first place kept.
std::vector<std::string> ordered_candidate_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> ordered;
  std::set<std::string> seen;
  for (const auto& id : ids) {
    std::string trimmed(trim_white_space(id));
    // The set only detects repetitions, while the vector keeps the order: " b ", "a", "" and "b"
    // become "b", "a". The insert copies the id, so it can still be moved afterwards.
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    ordered.push_back(std::move(trimmed));
  }
  return ordered;
}

// The final check's report, or why there is none.
Result<worktree::SessionDiskSpaceCheck, std::string> final_check_of(
    Result<Result<worktree::SessionDiskSpaceCheck, std::string>, rt::JoinError> joined) {
  // The outer result says whether the blocking task completed, the inner one whether the
  // measurement succeeded; both kinds of failure become one text.
  if (!joined) return fail("Final disk-space verification task failed: " + joined.error().display());
  return std::move(*joined);
}

}  // namespace cleanup_execution_detail

boost::asio::awaitable<Result<worktree::CleanupExecutionResult, std::string>> execute_session_disk_cleanup(
    worktree::CleanupSessionSources sessions, const agents::StartupRecovery& recovery,
    worktree::WorkspaceWriteGate& write_gate, project_context::PromptContextEngine& context_engine,
    terminal::TerminalPool& terminals, worktree::CleanupPreviewRegistry& registry, CleanupExecutionRequest request) {
  using namespace cleanup_execution_detail;
  // Request checks, before the preview is touched.
  QZ_CO_TRY(const auto debug_session_id, worktree::parse_debug_session_id(request.arguments.debug_session_id));
  // A request refused here, or by the measurement and support check below, returns before its
  // token is taken.
  QZ_CO_TRY_VOID(registry.ensure_recovery_not_cancelled(debug_session_id));
  QZ_CO_TRY_VOID(worktree::ensure_session_recovery_complete(recovery));
  auto ownership = worktree::ensure_low_disk_session_unowned(sessions, request.arguments.debug_session_id);
  QZ_CO_TRY_VOID(co_await std::move(ownership));

  // The closures for the blocking pool hold this shared, constant request, so its data outlives
  // the coroutine frame if a task is still running. The original is moved from here and must not
  // be read again.
  auto shared_request = std::make_shared<const CleanupExecutionRequest>(std::move(request));
  auto measure = [shared_request] { return worktree::measure_cleanup_request(shared_request->arguments); };
  auto joined = co_await rt::run_blocking(std::move(measure));
  // This covers a task that did not complete; an error found by the measurement itself is passed
  // on unchanged by the next line.
  if (!joined) co_return fail("Disk cleanup task failed: " + joined.error().display());
  QZ_CO_TRY(const auto measured, std::move(*joined));
  const auto& report = measured.admission;
  auto support_check =
      worktree::check_support_session(sessions, measured.project_text, shared_request->support_session_id);
  QZ_CO_TRY(const auto support_session_id, co_await std::move(support_check));

  // Binding to the preview: from here on the token is used up and the lease
  // retires the executing mark whenever this frame ends.
  QZ_CO_TRY(const auto taken, registry.take_cleanup_preview(shared_request->preview_token));
  // A reference into taken, which must therefore stay in this frame while the record is in use.
  const worktree::CleanupPreviewRecord& preview = taken.record;
  if (!request_matches_preview(preview, measured, support_session_id)) co_return fail(std::string(kNoLongerMatches));

  // The union of sessions open at preview time and sessions open now: with s1 open then and s2
  // open now, both are protected, so closing s1 in between does not release it. The debug session
  // and the support session are added too.
  std::set<std::string> protected_ids = preview.open_session_ids;
  protected_ids.insert(shared_request->open_session_ids.begin(), shared_request->open_session_ids.end());
  protected_ids.insert(report.debug_session_id);
  if (support_session_id) protected_ids.insert(*support_session_id);

  // Lock and re-validation.
  QZ_CO_TRY(auto lock, co_await worktree::acquire_worktree_lifecycle_lock(write_gate.lifecycle_gate()));
  // Measuring and waiting for the lock both suspend this coroutine, so a cancellation, a recovery
  // or a new owner may have appeared since the first round. The answers count only once the lock
  // is held.
  QZ_CO_TRY_VOID(registry.ensure_recovery_not_cancelled(report.debug_session_id));
  QZ_CO_TRY_VOID(worktree::ensure_session_recovery_complete(recovery));
  auto still_unowned = worktree::ensure_low_disk_session_unowned(sessions, report.debug_session_id);
  QZ_CO_TRY_VOID(co_await std::move(still_unowned));
  auto support_recheck = worktree::check_support_session(sessions, measured.project_text, support_session_id);
  // Only success matters here; the id from the first check remains the one in use.
  QZ_CO_TRY_VOID(co_await std::move(support_recheck));

  auto resolve = [project = measured.project, isolation = measured.isolation, shared_request] {
    return worktree::validate_reattach_target(project, isolation, shared_request->arguments.reattach_worktree_path,
                                              shared_request->arguments.reattach_branch);
  };
  auto resolved = co_await rt::run_blocking(std::move(resolve));
  if (!resolved) co_return fail("Disk cleanup task failed: " + resolved.error().display());
  QZ_CO_TRY(auto reattach_target, std::move(*resolved));
  // The request's target already matched the preview before the lock was taken. Resolving it again
  // under the lock catches a workspace that changed in the meantime, before anything is removed.
  if (reattach_target != preview.reattach_target) {
    co_return fail(std::string("The reattach workspace changed after the cleanup preview; preview again"));
  }

  // Selection against one snapshot.
  worktree::ExecutionSelectionInput selection_input;
  // Read after the lock is acquired, so the selection does not rely on session state from before
  // the wait.
  QZ_CO_TRY(selection_input.snapshot, co_await worktree::read_cleanup_session_snapshot(sessions));
  selection_input.candidate_ids = ordered_candidate_ids(shared_request->candidate_ids);
  selection_input.previewed = preview.candidates;
  selection_input.protected_ids = std::move(protected_ids);
  // Moved only after the comparison with the preview above, which still needed it.
  selection_input.reattach_target = std::move(reattach_target);
  selection_input.destination_path = report.destination_path;
  auto selecting = worktree::select_execution_candidates(
      std::move(selection_input), session_binding_checks(write_gate.database()),
      writer_gate_for(terminals, {sessions.hidden_writers, sessions.live_agents}));
  // The selection splits in two: accepted goes to the removal task, while skipped is kept aside
  // for the final result.
  QZ_CO_TRY(auto selection, co_await std::move(selecting));

  // Removal: the task owns the lifecycle lock from here and releases it when
  // it ends, even when this frame is gone by then.
  auto remove = [lock = std::move(lock), destination = std::filesystem::path(report.destination_path),
                 accepted = std::move(selection.accepted), before = report.available_bytes,
                 required = report.required_bytes]() mutable {
    // The closure is mutable because it gives its lock away, so it can run only once. It holds its
    // own copies of the destination and byte counts, as report refers into this frame. The free
    // space passed as before was measured ahead of the lock.
    return worktree::remove_cleanup_candidates(std::move(lock), destination, accepted, before, required);
  };
  auto removing = co_await rt::run_blocking(std::move(remove));
  if (!removing) co_return fail("Disk cleanup task failed: " + removing.error().display());
  worktree::CleanupRemovalOutcome removal = std::move(*removing);
  // Removed worktrees change what their projects contain. The lifecycle
  // lock went with the removal task and is released by now.
  for (const auto& project_path : removal.changed_project_paths) {
    // The projects are refreshed one after another, and the final measurement waits for them.
    // shared_from_this requires the engine to be owned by a shared_ptr.
    co_await project_context::refresh_project_context(context_engine.shared_from_this(),
                                                      project_context::RefreshTrigger::kImmediate, project_path);
  }

  // The final check runs once worktrees may be gone; its failure still ends
  // the command with its text (settle_cleanup_execution).
  auto verify = [shared_request, debug_session_id = report.debug_session_id, project = measured.project_text,
                 isolation = measured.isolation] {
    const auto& arguments = shared_request->arguments;
    return worktree::measure_session_disk_space(debug_session_id, project, isolation,
                                                arguments.reattach_worktree_path, arguments.reattach_branch,
                                                arguments.required_bytes);
  };
  auto verified = co_await rt::run_blocking(std::move(verify));
  // Kept as a value instead of returning early on failure: an early return would lose the outcome
  // of a removal that has already happened.
  const auto final_check = final_check_of(std::move(verified));
  // Here report still refers into measured, so that object has to live until this call; the
  // skipped entries and the removal outcome are handed over.
  co_return worktree::settle_cleanup_execution(report, support_session_id, std::move(selection.skipped),
                                               std::move(removal), final_check);
}

}  // namespace qz::disk_cleanup
