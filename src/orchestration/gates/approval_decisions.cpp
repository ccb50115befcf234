/*
 * Carries a person's decision on an approval from the question to the stored row. A rejection goes
 * straight to the store, while an approval first passes through a read, preview, ask, read and
 * preview sequence that compares both rounds. Store and git work runs on the blocking pool, so the
 * coroutines stay suspended meanwhile. The interface hears of the decision only after the store
 * accepted it.
 */
#include "orchestration/gates/approval_decisions.hpp"

#include <chrono>

#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/merge_preview/branch_merge_preview.hpp"
#include "orchestration/records/run_event_emit.hpp"
#include "orchestration/store/approval_requests.hpp"
#include "platform/confirm/confirmer.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {
namespace approval_decisions_detail {

// The person may take as long as they need.
constexpr std::chrono::milliseconds kNoAnswerLimit = std::chrono::hours(24 * 365);

// Two failure layers are folded into one text: the pool task failing to run, and the store
// refusing the read. The job holds its own copy of the id but only a reference to the database.
boost::asio::awaitable<Result<NativeApprovalView, std::string>> read_view(storage::Database& database,
                                                                         std::string approval_id) {
  auto read = [&database, approval_id]() -> Result<NativeApprovalView, std::string> {
    auto view = read_native_approval(database, approval_id);
    if (!view) return fail(view.error().display());
    return std::move(*view);
  };
  auto done = co_await rt::run_blocking(std::move(read));
  if (!done.has_value()) co_return fail("The database task could not be completed: " + done.error().display());
  co_return std::move(*done);
}

}  // namespace approval_decisions_detail

// An empty optional means that there is nothing to preview, which is a success and not an error.
// Failures are the missing branch, the pool task's failure and the preview's own message, in that
// order of checking.
boost::asio::awaitable<Result<std::optional<MergeFrontier>, std::string>> preview_native_merge_frontier(
    const NativeApprovalView& view) {
  if (view.approval.kind != "merge") co_return std::optional<MergeFrontier>();
  if (!view.source_branch) co_return fail(std::string("Native merge approval has no durable source branch"));
  // Project path and branch are copied into the job, so it does not refer to the view while
  // running on another thread.
  auto preview = [project = view.project_path, branch = *view.source_branch]() -> Result<MergeFrontier, std::string> {
    auto previewed = git::preview_branch_merge(project, branch);
    if (!previewed) return fail(previewed.error().message);
    return MergeFrontier{previewed->source_sha, previewed->target_sha, previewed->target_branch};
  };
  auto done = co_await rt::run_blocking(std::move(preview));
  if (!done.has_value()) co_return fail("Native merge preview task failed: " + done.error().display());
  if (!done->has_value()) co_return fail(std::move(*done).error());
  co_return std::optional<MergeFrontier>(std::move(**done));
}

boost::asio::awaitable<Result<void, std::string>> confirm_native_approval(storage::Database& database,
                                                                          const confirm::Confirmer* confirmer,
                                                                          std::string approval_id) {
  using namespace approval_decisions_detail;
  // This first view and the frontier below are the baseline: the prompt is built from them, and
  // the later round must equal them.
  QZ_CO_TRY(const NativeApprovalView before, co_await read_view(database, approval_id));
  QZ_CO_TRY(const std::optional<MergeFrontier> first, co_await preview_native_merge_frontier(before));
  auto prompt = build_native_approval_prompt(before, first);
  if (!prompt) co_return fail(prompt.error().display());

  const std::string closed = "Native orchestration approval dialog closed unexpectedly";
  // With no confirmer nobody can be asked, so the approval is refused and never assumed.
  if (confirmer == nullptr) co_return fail(closed);
  confirm::ConfirmRequest request;
  request.title = prompt->title;
  request.message = prompt->message;
  request.level = confirm::ConfirmLevel::kWarning;
  request.confirm_label = prompt->approve_label;
  request.cancel_label = prompt->cancel_label;
  // 24 * 365 gives a wait of 8760 hours, so in practice the answer ends the wait and not the
  // clock.
  request.wait = kNoAnswerLimit;
  const confirm::ConfirmOutcome answer = co_await confirmer->confirm(std::move(request));
  if (answer == confirm::ConfirmOutcome::kCancelled) {
    co_return fail(std::string("Native orchestration approval was cancelled"));
  }
  // Any outcome other than an explicit confirmation ends here, so an outcome added later is
  // refused by default.
  if (answer != confirm::ConfirmOutcome::kConfirmed) co_return fail(closed);

  QZ_CO_TRY(const NativeApprovalView after, co_await read_view(database, approval_id));
  // The whole view is compared, so a change in any field that its comparison covers refuses the
  // approval, even one the prompt did not show.
  if (after != before) {
    co_return fail(std::string("Orchestration approval changed while the native dialog was open; review it again"));
  }
  QZ_CO_TRY(const std::optional<MergeFrontier> second, co_await preview_native_merge_frontier(after));
  // For kinds other than merge both sides are empty and compare equal. For a merge, a new commit
  // on either branch changes a SHA and refuses the approval.
  if (second != first) {
    co_return fail(std::string("Merge frontier changed while the native dialog was open; review it again"));
  }
  // Built only to check that a prompt can still be made from the fresh values; its text is not
  // shown again.
  auto again = build_native_approval_prompt(after, second);
  if (!again) co_return fail(again.error().display());
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<OrchestrationApproval, std::string>> decide_orchestration_approval(
    shell::ApplicationHandle app, storage::Database& database, const confirm::Confirmer* confirmer,
    std::string approval_id, bool approved, std::optional<std::string> decided_by, std::optional<std::string> note) {
  // Confirmation must succeed before the resolve job is even built, so a cancelled or changed
  // approval writes nothing here. A rejection skips the question.
  if (approved) {
    QZ_CO_TRY_VOID(co_await confirm_native_approval(database, confirmer, approval_id));
  }
  auto resolve = [&database, input = ResolveOrchestrationApprovalInput{approval_id, approved, std::move(decided_by),
                                                                      std::move(note)}]()
      -> Result<ResolvedApproval, std::string> {
    auto resolved = resolve_orchestration_approval(database, input);
    if (!resolved) return fail(resolved.error().display());
    return std::move(*resolved);
  };
  auto done = co_await rt::run_blocking(std::move(resolve));
  if (!done.has_value()) co_return fail("The database task could not be completed: " + done.error().display());
  // A store failure returns here, before the event is emitted.
  QZ_CO_TRY(ResolvedApproval decided, std::move(*done));
  emit_run_event_to_ui(app, decided.event);
  co_return std::move(decided.approval);
}

}  // namespace qz::orchestration
