/*
 * Cancels a managed session found through its entry, its private review binding, or both. It reads
 * them once to learn which locks to take, acquires those, then reads again and acts on the second
 * result. A live agent is torn down; otherwise the absence of its process is proven before
 * anything is settled. A private review then loses its worktree and session state and is settled
 * in the store, while other sessions are closed and settled in one call. The result is true after
 * a completed cancellation and false when there was nothing to cancel.
 */
#include "sessions/managed_session_cancel.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "agents/events/managed_session_cancellation.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/closed_managed_session.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::sessions {
namespace managed_session_cancel_detail {

using agents::ManagedSessionCancellation;
using agents::ManagedSessionEntry;
using agents::PrivateReviewBinding;
using agents::ReviewDispatchState;

constexpr std::string_view kDispatchAttestationPrefix = "Provider usage attestation unavailable after dispatch:";

std::string lost_cancellation_authority(const std::string& id) {
  return fmt::format("Private review session {} lost its exact managed cancellation authority", id);
}

std::string purpose_mismatch(const std::string& id) {
  return fmt::format("Session {} review event capability is bound to a different managed purpose", id);
}

// A private review's binding is only honoured for an entry of that purpose.
Result<void, std::string> check_review_entry(const std::string& id, const std::optional<ManagedSessionEntry>& entry) {
  // Callers dereference the entry after this passes, so absence is tested first.
  if (!entry) return fail(lost_cancellation_authority(id));
  if (entry->purpose != agents::OrchestrationSessionPurpose::kPrivateReview) return fail(purpose_mismatch(id));
  return {};
}

// Steps after the worktree removal that read and write the orchestration
// store: the dispatch intent, the unattested-usage terminalization, the
// settlement, the record close, the event and the entry's retirement.
Result<void, std::string> settle_cancelled_review(ManagedSessionCancellation& orchestration, const std::string& id,
                                                  const ManagedSessionEntry& entry,
                                                  const PrivateReviewBinding& binding) {
  // The dispatch state returned here steers the steps below: whether owners are compared and
  // whether the usage must be closed off by hand.
  auto dispatch = orchestration.release_review_dispatch_intent(id);
  if (!dispatch.has_value()) {
    return fail(fmt::format("Failed to inspect cancelled private review {}: {}", id, dispatch.error()));
  }
  // With no execution the owners are not compared. Otherwise the stored owner must equal the
  // entry's, or another owner's run would be settled.
  if (dispatch->kind != ReviewDispatchState::Kind::kNoExecution && !(dispatch->owner == entry.owner)) {
    return fail(fmt::format("Private review session {} is bound to a different durable execution owner", id));
  }
  // The provider had been called but its final usage is not complete. The step is completed with a
  // diagnostic naming the execution, and this has to succeed before the settlement is tried.
  if (dispatch->kind == ReviewDispatchState::Kind::kDispatched) {
    const std::string diagnostic = fmt::format(
        "{} cancelled private review execution {} had durable provider dispatch without complete "
        "terminal usage",
        kDispatchAttestationPrefix, dispatch->execution_id);
    if (auto done = orchestration.complete_step_with_proof(entry.owner, diagnostic); !done.has_value()) {
      return fail(fmt::format("Private review {} has unattested provider usage which could not terminalize run {}: {}",
                              dispatch->execution_id, entry.owner.run_id, done.error()));
    }
  }
  auto settlement = orchestration.settle_managed_session(id, entry.owner, kPrivateReviewCancelledReason);
  if (!settlement.has_value()) {
    return fail(fmt::format("Failed to reconcile cancelled private review {}: {}", id, settlement.error()));
  }
  // A published session must have an execution, so its absence is an error. An unpublished one may
  // have got no further than its marker, which is released here instead.
  if (!settlement->found_execution) {
    if (entry.published) {
      return fail(fmt::format("Published private review session {} has no durable review execution", id));
    }
    QZ_TRY(const bool released, orchestration.close_managed_session_record(id, *settlement));
    if (!released) {
      return fail(fmt::format("Private review session {} could not release its exact pre-authorization marker", id));
    }
  }
  // The event goes out before the entry is retired, so a failure here leaves the entry in place.
  QZ_TRY(const bool still_held, orchestration.publish_review_event(id, binding, *settlement));
  if (!still_held) {
    return fail(fmt::format("Private review session {} lost its exact event cancellation capability", id));
  }
  QZ_TRY_VOID(orchestration.retire_entry(id, entry));
  return {};
}

boost::asio::awaitable<Result<bool, std::string>> cancel_private_review(
    agents::AppState& state, std::shared_ptr<ManagedSessionCancellation> orchestration, std::string id,
    std::optional<ManagedSessionEntry> entry, PrivateReviewBinding binding) {
  // The closure holds its own copies of the shared pointer and the binding, so the blocking task
  // does not depend on this coroutine's variables.
  auto remove_worktree = [orchestration, binding] { return orchestration->remove_review_worktree(binding); };
  auto removed = co_await rt::run_blocking(std::move(remove_worktree));
  if (!removed.has_value())
    co_return fail(fmt::format("Review worktree removal task failed: {}", removed.error().display()));
  // The check above was for the task; this one passes on the removal's own error. Either way the
  // session state below is still untouched.
  if (!removed->has_value()) co_return fail(std::move(*removed).error());

  discard_managed_session_state(state, id);
  // The entry comes from the second read and may be missing even though the first one passed.
  // Removing the worktree needed the binding alone, but settling dereferences the entry.
  if (auto checked = check_review_entry(id, entry); !checked.has_value()) co_return fail(std::move(checked).error());

  auto settle = [orchestration, id, entry = *entry, binding] {
    return settle_cancelled_review(*orchestration, id, entry, binding);
  };
  auto settled = co_await rt::run_blocking(std::move(settle));
  if (!settled.has_value()) {
    co_return fail(fmt::format("Private review settlement task failed: {}", settled.error().display()));
  }
  if (!settled->has_value()) co_return fail(std::move(*settled).error());
  co_return true;
}

}  // namespace managed_session_cancel_detail

boost::asio::awaitable<Result<bool, std::string>> cancel_managed_agent_session(agents::AppState& state,
                                                                               std::string session_id) {
  ProcessAbsenceProof proof = prove_session_process_absent;
  co_return co_await cancel_managed_agent_session(state, std::move(session_id), std::move(proof));
}

boost::asio::awaitable<Result<bool, std::string>> cancel_managed_agent_session(agents::AppState& state,
                                                                               std::string session_id,
                                                                               ProcessAbsenceProof proof) {
  using namespace managed_session_cancel_detail;
  std::shared_ptr<ManagedSessionCancellation> orchestration = state.managed_session_cancellation;
  // Without a configured object a default-constructed one stands in, so the calls below need no
  // null test.
  if (!orchestration) orchestration = std::make_shared<ManagedSessionCancellation>();
  // A reference to the parameter, which must therefore not be moved from. The calls that take an
  // id by value get copies of it.
  const std::string& id = session_id;

  QZ_CO_TRY(auto first_entry, orchestration->find_entry(id));
  QZ_CO_TRY(auto first_binding, orchestration->find_review_binding(id));
  std::shared_ptr<sync::AsyncMutex> authority;
  // The binding's lock takes precedence over the entry's when both exist.
  if (first_binding) {
    authority = first_binding->cancellation_authority;
  } else if (first_entry) {
    authority = first_entry->close_authority;
  }
  // Fails before any waiting, and guarantees that first_entry is set where its run id is read for
  // the fence.
  if (first_binding) QZ_CO_TRY_VOID(check_review_entry(id, first_entry));

  std::optional<sync::AsyncMutex::Guard> held_authority;
  // The order is authority, effect fence, lifecycle lock. All three are locals, held until this
  // coroutine ends, so teardown and settlement run under them. Another cancellation may finish
  // during these waits, which is why entry and binding are read again.
  if (authority) held_authority.emplace(co_await authority->lock());
  std::shared_ptr<void> held_fence;
  if (first_binding) {
    std::string run_id = first_entry->owner.run_id;
    QZ_CO_TRY(held_fence, co_await orchestration->hold_effect_fence_for_writing(std::move(run_id)));
  }
  QZ_CO_TRY(auto held_lifecycle, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));

  // Every decision from here on uses these second reads.
  QZ_CO_TRY(auto entry, orchestration->find_entry(id));
  QZ_CO_TRY(auto binding, orchestration->find_review_binding(id));

  bool live = false;
  {
    // The table lock covers just this lookup and is gone before the teardown starts.
    auto table = co_await state.live_agents.lock();
    live = table->contains(id);
  }
  // Three cases: a live agent is torn down, a session known from its records alone needs the
  // proof, and an unknown id returns false. A failed teardown or proof ends the call with the
  // records unsettled.
  if (live) {
    std::string teardown_id = id;
    ProcessAbsenceProof teardown_proof = proof;
    QZ_CO_TRY_VOID(co_await run_abort_safe_teardown(state, std::move(teardown_id), std::move(teardown_proof)));
  } else if (binding || entry) {
    std::string proven_id = id;
    ProcessAbsenceProof direct_proof = proof;
    QZ_CO_TRY_VOID(co_await run_absence_proof(std::move(proven_id), std::move(direct_proof)));
  } else {
    co_return false;
  }

  // The binding decides first, even if an entry exists too; the entry is passed on as it is,
  // possibly empty.
  if (binding) {
    std::string review_id = id;
    PrivateReviewBinding review_binding = std::move(*binding);
    co_return co_await cancel_private_review(state, orchestration, std::move(review_id), std::move(entry),
                                             std::move(review_binding));
  }
  if (!entry) {
    // The agent has been stopped by now, but no entry remains to settle, so this is an error and
    // not a plain false.
    if (live) co_return fail(fmt::format("Session {} lost its exact managed close authority", id));
    co_return false;
  }
  // An unpublished entry without a live agent returns false and is not settled; with a live agent
  // the same entry goes on to be closed.
  if (!live && !entry->published) co_return false;
  std::string settled_id = id;
  ManagedSessionEntry settled_entry = *entry;
  QZ_CO_TRY_VOID(co_await orchestration->close_and_settle(std::move(settled_id), std::move(settled_entry)));
  co_return true;
}

}  // namespace qz::sessions
