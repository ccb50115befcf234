/*
 * Carries one review gate call from its input to a settled result: the target and merge base are
 * resolved, a leftover reservation of the same request is dealt with, ownership and a durable
 * execution row are taken, a reviewer is dispatched, and everything taken is given back. One
 * ReviewGateCall object holds the state of that path, and its later steps rely on members the
 * earlier ones filled. A call refused by the store is undone by roll_back, one answered from a
 * stored result goes through replay, and a dispatched one is settled by complete. Cleanup comes
 * before the durable ownership is given up, so a failed cleanup leaves a record that a later call
 * can find.
 */
#include "orchestration/gates/review_gate_execution.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "agents/events/review_event_registry.hpp"
#include "agents/process/ownership_receipt_check.hpp"
#include "agents/session_tables/lifecycle_transitions.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/session_modes.hpp"
#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "git/review/review_snapshot.hpp"
#include "orchestration/gates/interrupted_executions.hpp"
#include "orchestration/gates/private_review_ownership.hpp"
#include "orchestration/gates/review_answer.hpp"
#include "orchestration/gates/review_target.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/run_event_emit.hpp"
#include "orchestration/store/managed_sessions.hpp"
#include "orchestration/store/review_executions.hpp"
#include "orchestration/store/review_recovery.hpp"
#include "orchestration/store/unattested_usage.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/orchestration_binding.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {
namespace {

using ReviewReply = Result<OrchestrationReviewGateResult, std::string>;

constexpr std::string_view kRecoveryLogTarget = "quillarbor_lib::commands::orchestration";
// Stored as the failure message of a recovered reservation, and used as the start of the longer
// text for one that had already been dispatched.
constexpr std::string_view kStaleRecovered =
    "private review reservation was recovered before retry after its backend owner and process were absent for at "
    "least 30 seconds";

// The result is nested when the job itself returns a Result: the outer failure is the pool task's,
// the inner one the job's own. Callers have to check both layers before they read the value.
template <class Job>
auto review_on_pool(Job job) -> boost::asio::awaitable<Result<std::invoke_result_t<Job&>, std::string>> {
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail(joined.error().display());
  co_return std::move(*joined);
}

// A store call on the pool; the task's and the store's failures as text.
template <class Body>
auto review_on_store(const std::shared_ptr<storage::Database>& database, Body body) -> boost::asio::awaitable<
    Result<typename std::invoke_result_t<Body&, storage::Database&>::value_type, std::string>> {
  // The job holds its own shared pointer to the database, which therefore lives at least as long
  // as the job does.
  auto job = [database, body = std::move(body)]() mutable { return body(*database); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail(joined.error().display());
  if (!joined->has_value()) co_return fail(joined->error().display());
  // A void result has no value to move out, so it needs a branch of its own; the other branch
  // would not compile for it.
  if constexpr (std::is_void_v<typename std::invoke_result_t<Body&, storage::Database&>::value_type>) {
    co_return Result<void, std::string>{};
  } else {
    co_return std::move(**joined);
  }
}

// The values are matched by position, so a change to the order of ReviewRequest's members has to
// be followed here.
ReviewRequest request_of(const OrchestrationReviewGateInput& input, std::string session_id) {
  return {input.run_id,          input.step_id,    input.attempt,    input.gate_id,
          std::move(session_id), input.source_sha, input.target_sha, input.target_branch};
}

// Used both by the releaser made in claim and by retire_claim, so the two name the same durable
// marker to the store.
ManagedSessionOwner durable_owner(const std::string& session_id, const OrchestrationReviewGateInput& input) {
  return {session_id, input.run_id, input.step_id, input.attempt, "private_review"};
}

// Per call: what it holds and the order it lets go of it.
class ReviewGateCall {
 public:
  ReviewGateCall(const ReviewGateServices& services, OrchestrationReviewGateInput input)
      : s_(services), input_(std::move(input)) {}
  // The steps capture this in pool jobs and callbacks, and the dispatch request refers to members,
  // so the object has to stay where it was built. Deleting the copy also leaves it without an
  // implicit move.
  ReviewGateCall(const ReviewGateCall&) = delete;
  ReviewGateCall& operator=(const ReviewGateCall&) = delete;
  // A run's cancellation waits for this, whichever way the call ended.
  ~ReviewGateCall() {
    // Null when the call ended before claim registered the session; there is no entry to mark
    // then.
    if (entry_) entry_->mark_review_call_ended();
  }

  boost::asio::awaitable<ReviewReply> run();

 private:
  // Empty to go on; a text ends the call.
  boost::asio::awaitable<std::optional<std::string>> recover_stale_reservation();
  boost::asio::awaitable<bool> owner_alive(const std::string& session_id);
  boost::asio::awaitable<Result<void, std::string>> claim();
  // False means the store released nothing; the registry entry and the claim are then left as they
  // were, and both callers turn it into a failure text.
  Result<bool, std::string> retire_claim();
  Result<void, std::string> remove_snapshot();
  boost::asio::awaitable<ReviewReply> replay(const json::Value& stored);
  boost::asio::awaitable<std::string> roll_back(std::string first);
  boost::asio::awaitable<ReviewReply> complete(ReviewReply outcome);
  boost::asio::awaitable<Result<void, std::string>> tear_down_reviewer();

  // Only a reference: the services have to outlive the call, including the times it is suspended.
  const ReviewGateServices& s_;
  OrchestrationReviewGateInput input_;
  // Initialised from s_, so it has to stay declared after it.
  std::shared_ptr<storage::Database> database_ = s_.core.database();
  // Set by run before recovery starts, because both the stale cleanup and remove_snapshot need its
  // project path.
  PrivateReviewTarget target_;
  ReviewMergeBaseProof merge_base_;
  // Handed to the dispatch by reference, which may empty it early. It has to be empty before
  // complete runs, since complete takes the same lock again.
  std::optional<worktree::WorktreeLifecycleGuard> lifecycle_guard_;
  std::string session_id_;
  std::string snapshot_;
  // Engaged only when claim succeeds. roll_back, replay, retire_claim and complete read it without
  // a check, so none of them may run before that.
  std::optional<PrivateReviewOwnership> ownership_;
  // The handle registered by this very call. It is passed along when the entry is retired, so that
  // the entry is named by identity and not just by session id.
  managed::EntryHandle entry_;
  std::string execution_id_;
  // Given to the dispatch by reference; its value afterwards decides whether complete tears down a
  // reviewer or only removes the snapshot.
  bool published_ = false;
};

// Looks for an owner in three places: the review events, the session registry and the live agents
// table. A lookup that fails counts as alive, so doubt leaves the reservation untouched.
boost::asio::awaitable<bool> ReviewGateCall::owner_alive(const std::string& session_id) {
  if (s_.core.review_events()->has_turn(session_id).value_or(true)) co_return true;
  auto entry = s_.sessions.find(session_id);
  // A missing entry and a retired one both let the check go on to the live agents; an entry not
  // yet retired is enough to call the owner alive.
  if (!entry.has_value() || (*entry && !(*entry)->retired.load())) co_return true;
  auto agents_table = co_await s_.core.live_agents().lock();
  co_return agents_table->contains(session_id);
}

// Goes from cheap checks to costly ones: the age and the in-process owner first, then the run's
// fence and the worktree lifecycle lock, the owner again, and the proof that the provider process
// is gone. Only then is the snapshot removed and the row closed. A successful recovery still ends
// the call with a text, because the writer has to be retried through a new attempt.
boost::asio::awaitable<std::optional<std::string>> ReviewGateCall::recover_stale_reservation() {
  auto find = [request = request_of(input_, {})](storage::Database& db) {
    return find_reserved_review_execution(db, request);
  };
  auto found = co_await review_on_store(database_, std::move(find));
  if (!found.has_value()) co_return std::move(found).error();
  if (!*found) co_return std::nullopt;
  const ReservedReviewExecution stale = std::move(**found);
  const std::int64_t cutoff = time::unix_millis(s_.clock) - kStaleReviewReservationMs;
  // A reservation left alone ends the call as the store would refuse it:
  // the unfinished owner also holds the attempt's one private-review marker,
  // which a new claim cannot take.
  const std::string unfinished =
      invalid_orchestration_request("review gate has an unfinished execution; recovery must settle it before retry")
          .display();
  // The boundary itself counts as stale. If the limit were 30000 and the clock read 100000, the
  // cutoff would be 70000: a row created at 70000 goes on to the next checks, one created at 70001
  // is left alone. The same cutoff is handed to the store when the row is closed.
  if (stale.created_at > cutoff) co_return unfinished;
  if (co_await owner_alive(stale.session_id)) co_return unfinished;

  // The run's fence is taken before the worktree lifecycle lock, and both are held until this
  // function returns, so they cover the proof, the cleanup and the store writes.
  auto fence = s_.lifecycle.effect_fence(stale.run_id);
  if (!fence.has_value()) co_return "Cannot acquire the stale private review effect fence: " + fence.error();
  auto exclusive = co_await (*fence)->hold_exclusive();
  auto locked = co_await worktree::acquire_worktree_lifecycle_lock(s_.core.worktree_lifecycle_gate());
  if (!locked.has_value()) co_return std::move(locked).error();
  // Released in reverse order of taking on every way out.
  std::optional<worktree::WorktreeLifecycleGuard> worktree_lock(std::move(*locked));
  // Asked again because an owner may have appeared while this call was waiting for the fence and
  // the lock.
  if (co_await owner_alive(stale.session_id)) co_return unfinished;

  // The session id is copied into the job, which runs on another thread.
  auto prove = [session = stale.session_id]() { return agents::prove_provider_process_absent(session); };
  auto proven = co_await review_on_pool(std::move(prove));
  if (!proven.has_value()) {
    QZ_LOG_WARN(kRecoveryLogTarget,
                "[orchestration] Refusing stale review recovery for session {} after PID proof task failure: {}",
                stale.session_id, proven.error());
    co_return unfinished;
  }
  // Absence has to be proven. A proof that could not run and one that came back negative both keep
  // the reservation, and the caller sees just the usual unfinished text; the reason goes to the
  // log.
  if (!proven->has_value()) {
    QZ_LOG_WARN(kRecoveryLogTarget,
                "[orchestration] Refusing stale review recovery for session {} without a positive shared PID proof: {}",
                stale.session_id, proven->error());
    co_return unfinished;
  }
  // The path is derived from the session id by the same function claim uses, so the stale call's
  // snapshot can be found from its reservation alone.
  auto clean = [project = target_.project_path, session = stale.session_id]() -> Result<void, std::string> {
    QZ_TRY(std::string snapshot, review_snapshot_path(session));
    return git::remove_review_snapshot(project, snapshot);
  };
  auto cleaned = co_await review_on_pool(std::move(clean));
  // The snapshot goes before the row is closed. If its removal fails the row stays reserved, and a
  // later call can find it and try again.
  if (!cleaned.has_value() || !cleaned->has_value()) {
    co_return fmt::format("Private review {} remains reserved because snapshot cleanup failed: {}", stale.execution_id,
                          cleaned.has_value() ? cleaned->error() : cleaned.error());
  }
  // Builds the store job that closes the row with the given message. The job refers to stale by
  // reference, which holds because each use is awaited before this coroutine returns.
  auto close = [&stale, cutoff, &clock = s_.clock](std::string message) {
    return [&stale, cutoff, &clock, message = std::move(message)](storage::Database& db) {
      return recover_stale_review_execution(db, stale.execution_id, stale.session_id, message, cutoff, clock);
    };
  };
  // A dispatch time means the provider may have been reached without attested usage, so the owning
  // run is failed before the row is closed. If failing the run does not succeed, the row is left
  // reserved and the recovery can be repeated.
  if (stale.dispatched_at) {
    const std::string unattested =
        unattested_usage_diagnostic(std::string(kStaleRecovered) +
                                    "; durable provider dispatch exists but complete terminal usage was never attested")
            .text();
    auto terminalize = [&stale, &unattested, &lifecycle = s_.lifecycle, &clock = s_.clock](storage::Database& db) {
      return terminalize_unattested_provider_usage(db, lifecycle.merges(), stale.run_id, stale.step_id, stale.attempt,
                                                   unattested, clock);
    };
    auto events = co_await review_on_store(database_, std::move(terminalize));
    if (!events.has_value())
      co_return unattested + "; additionally failed to durably fail the owning run: " + events.error();
    auto close_unattested = close(unattested);
    auto closed = co_await review_on_store(database_, std::move(close_unattested));
    if (!closed.has_value()) {
      co_return unattested + "; additionally failed to close the stale review reservation: " + closed.error();
    }
    // Sent only after both store writes have succeeded.
    emit_run_events_to_ui(s_.app, *events);
    co_return unattested_usage_diagnostic(fmt::format("recovered private review execution {} had durable "
                                                      "provider dispatch without complete terminal "
                                                      "usage; the owning run cannot be retried",
                                                      stale.execution_id))
        .text();
  }
  auto close_recovered = close(std::string(kStaleRecovered));
  auto closed = co_await review_on_store(database_, std::move(close_recovered));
  if (!closed.has_value()) co_return std::move(closed).error();
  // The store closed nothing, so the call goes on as if no reservation had been found; the durable
  // reservation made later in run still decides whether it may proceed.
  if (!*closed) co_return std::nullopt;
  co_return fmt::format(
      "Recovered interrupted review execution {} as failed because no backend owner or process remained. Retry the "
      "writer through a new orchestration attempt.",
      stale.execution_id);
}

// Blocking work, so the coroutines here run it through review_on_pool. It needs target_ and
// snapshot_ to be set.
Result<void, std::string> ReviewGateCall::remove_snapshot() {
  return git::remove_review_snapshot(target_.project_path, snapshot_);
}

// Builds the ownership in layers: a fresh session id and its snapshot path, the event capability,
// the registered session with its durable marker, and last the claim that takes them over.
// ownership_ is filled only when all of them succeeded, and run does not call roll_back when this
// fails, so each failure has to be undone in here.
boost::asio::awaitable<Result<void, std::string>> ReviewGateCall::claim() {
  session_id_ = ids::new_uuid_v4();
  QZ_CO_TRY(snapshot_, review_snapshot_path(session_id_));
  QZ_CO_TRY(auto capability,
            s_.core.review_events()->register_turn(session_id_, {target_.project_path, snapshot_, input_.source_sha,
                                                                 input_.target_sha, merge_base_.merge_base_sha}));
  const agents::OrchestrationAgentSessionOwner owner{input_.run_id, input_.step_id, input_.attempt};
  const ManagedSessionOwner durable = durable_owner(session_id_, input_);
  // entry_ is read when the releaser runs, not when it is made: after a failed registration it is
  // still null and only the durable marker is released. If the store call fails, the registry
  // entry is kept along with the marker.
  ReviewReservationReleaser release = [this, durable]() -> Result<ReviewReservationRelease, std::string> {
    auto released = release_exact_managed_session(*database_, durable);
    if (!released.has_value()) return fail(released.error().display());
    if (entry_) s_.sessions.retire_exact_session_entry(session_id_, entry_);
    return ReviewReservationRelease::kReleased;
  };
  auto reserve = [this, &owner] {
    return managed::register_managed_session(s_.sessions, *database_, session_id_, owner,
                                             agents::OrchestrationSessionPurpose::kPrivateReview);
  };
  auto reserved = co_await review_on_pool(std::move(reserve));
  if (!reserved.has_value() || !reserved->has_value()) {
    // The capability's entry goes with its drop.
    const std::string why = reserved.has_value() ? reserved->error() : reserved.error();
    // A failed registration goes through the releaser as well, so that a marker written before the
    // failure is not left to block the attempt.
    co_return release_review_reservation_on_error(Result<void, std::string>(fail(why)), release);
  }
  // From here on the destructor has an entry to mark, even if the claim below fails.
  entry_ = (*reserved)->first;
  // The session id argument is ignored: the claim is bound to the entry registered just above, not
  // to whatever the registry holds under that id at the time.
  const agents::SpawnReservationLookup lookup =
      [entry =
           entry_](std::string_view) -> Result<std::shared_ptr<agents::OrchestrationSpawnReservation>, std::string> {
    return std::shared_ptr<agents::OrchestrationSpawnReservation>(entry);
  };
  // Carries the undo steps into the claim, because a failure there returns straight to run, which
  // ends the call without undoing anything.
  PrivateReviewRollback rollback{[this] { return remove_snapshot(); }, release};
  auto claimed = claim_private_review_ownership(lookup, session_id_, owner, std::move(capability), rollback);
  if (!claimed.has_value()) co_return fail(std::move(claimed).error());
  ownership_.emplace(std::move(*claimed));
  co_return Result<void, std::string>{};
}

// Gives back a claim whose reviewer was never published. The claim is first checked to be exactly
// this call's, then the durable marker is released, and only after that are the registry entry and
// the claim let go.
Result<bool, std::string> ReviewGateCall::retire_claim() {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id_));
  const auto& record = ownership_->claim.reservation();
  // Both flags have to say unpublished: the one the dispatch sets for this call and the one kept
  // on the shared reservation. The entry's purpose is checked too, so a session of another kind is
  // refused.
  if (ownership_->claim.session_id() != id || published_ || record == nullptr || record->published.load() ||
      entry_ == nullptr || entry_->purpose != agents::OrchestrationSessionPurpose::kPrivateReview) {
    return fail(fmt::format("Session {} is not the exact unpublished private-review claim", id));
  }
  // Held until the return, so releasing the marker and retiring the entry fall within one
  // lifecycle transition of the session.
  QZ_TRY(auto transition, agents::begin_session_lifecycle_transition(s_.core.lifecycle_transitions(), id));
  auto released = release_exact_managed_session(*database_, durable_owner(id, input_));
  if (!released.has_value()) return fail(released.error().display());
  // On false the claim stays armed and the entry stays registered, since the marker was not shown
  // to be gone.
  if (*released) {
    s_.sessions.retire_exact_session_entry(id, entry_);
    ownership_->claim.disarm();
  }
  return *released;
}

// Undoes claim after the store refused the reservation: first the snapshot, then the marker and
// the entry, then the event capability. It stops at the first step that fails and adds that to the
// text, so the refusal itself stays at the front of what the caller reads.
boost::asio::awaitable<std::string> ReviewGateCall::roll_back(std::string first) {
  auto remove = [this] { return remove_snapshot(); };
  auto removed = co_await review_on_pool(std::move(remove));
  if (!removed.has_value() || !removed->has_value()) {
    // No reviewer was published here; the flag is set to keep the ownership. With the snapshot
    // possibly still on disk, the marker and the entry are left in place and the claim is disarmed
    // without retiring them.
    ownership_->claim.reservation()->published.store(true);
    ownership_->claim.disarm();
    co_return first + "; additionally failed to roll back the private review snapshot: " +
        (removed.has_value() ? removed->error() : removed.error());
  }
  auto retired = retire_claim();
  if (!retired.has_value()) {
    co_return first + "; additionally failed to roll back the private review ownership reservation: " + retired.error();
  }
  if (!*retired) co_return first + "; additionally failed to roll back the exact private review marker";
  auto released = agents::release_held_review_capability(ownership_->capability);
  if (!released.has_value()) {
    co_return first + "; additionally failed to release the exact private review event capability: " + released.error();
  }
  if (!*released) co_return first + "; additionally the exact private review event capability changed during rollback";
  co_return first;
}

// Answers from the stored result without starting a reviewer. The decoding is done first but
// judged last, so the claim and the capability are given back even when the stored value cannot be
// read. There is no snapshot step, because the dispatch that creates one has not run.
boost::asio::awaitable<ReviewReply> ReviewGateCall::replay(const json::Value& stored) {
  auto decoded = json::decode<OrchestrationReviewGateResult>(stored);
  auto retired = retire_claim();
  if (!retired.has_value()) co_return fail(std::move(retired).error());
  if (!*retired)
    co_return fail(std::string("Cached private review replay could not retire its exact unpublished ownership claim"));
  auto released = agents::release_held_review_capability(ownership_->capability);
  if (!released.has_value()) co_return fail(std::move(released).error());
  if (!*released)
    co_return fail(std::string("Cached private review replay lost its exact event capability during rollback"));
  if (!decoded.has_value()) co_return fail("Cannot decode cached review gate result: " + decoded.error().display());
  co_return std::move(*decoded);
}

// The reviewer's process has to be gone before the snapshot it works in is removed, and the
// session's mode is forgotten last. A failure at one step leaves the later ones undone, and
// complete then reports the call as unsettled.
boost::asio::awaitable<Result<void, std::string>> ReviewGateCall::tear_down_reviewer() {
  sessions::ProcessAbsenceProof proof = [](const std::string& id) {
    return sessions::prove_session_process_absent(id);
  };
  auto torn_down = co_await s_.core.run_abort_safe_teardown(session_id_, std::move(proof));
  if (!torn_down.has_value()) co_return fail(std::move(torn_down).error());
  auto remove = [this] { return remove_snapshot(); };
  auto removed = co_await review_on_pool(std::move(remove));
  if (!removed.has_value()) co_return fail(std::move(removed).error());
  if (!removed->has_value()) co_return fail(std::move(*removed).error());
  s_.core.session_modes().lock()->erase(session_id_);
  co_return Result<void, std::string>{};
}

// Settles a dispatched call in a fixed order: fail the run if usage is unattested, clean up, close
// the execution row, prove it closed, then give up the ownership and the capability. A failed
// cleanup or proof returns before the managed session is settled. A review that succeeded is still
// returned as a failure when its settlement fails.
boost::asio::awaitable<ReviewReply> ReviewGateCall::complete(ReviewReply outcome) {
  // 1: an unattested provider dispatch fails the writer's run.
  if (!outcome.has_value() && trim_white_space(outcome.error()).starts_with(kUnattestedUsagePrefix)) {
    auto fence = s_.lifecycle.effect_fence(input_.run_id);
    if (!fence.has_value()) {
      outcome = fail(outcome.error() +
                     "; additionally failed to acquire the owning run's fatal usage fence: " + fence.error());
    } else {
      // Lives only to the end of this branch, so the run's fence is free again before the turn
      // gate and the lifecycle lock are taken below.
      auto exclusive = co_await (*fence)->hold_exclusive();
      auto terminalize = [this, text = outcome.error()](storage::Database& db) {
        return terminalize_unattested_provider_usage(db, s_.lifecycle.merges(), input_.run_id, input_.step_id,
                                                     input_.attempt, text, s_.clock);
      };
      auto events = co_await review_on_store(database_, std::move(terminalize));
      if (events.has_value()) {
        emit_run_events_to_ui(s_.app, *events);
      } else {
        outcome = fail(outcome.error() + "; additionally failed to durably fail the owning run: " + events.error());
      }
    }
  }
  // Reads outcome when called, so the text includes whatever the step above added to it.
  const auto first_text = [&outcome]() -> std::string {
    return outcome.has_value() ? std::string("Review completed but private teardown failed") : outcome.error();
  };
  // 2, 3: the settlement authority, then the lifecycle lock again.
  std::optional<std::string> cleanup_error;
  // Declared outside the branch that fills them so that both cover the cleanup and the store
  // writes. On an early return the lifecycle lock is released first, then the turn gate.
  std::optional<sync::AsyncMutex::Guard> authority;
  std::optional<worktree::WorktreeLifecycleGuard> lifecycle;
  auto entry = s_.core.review_events()->find(session_id_);
  if (!entry.has_value()) {
    cleanup_error =
        "Review snapshot cleanup could not acquire the cross-process lifecycle fence: Private review "
        "settlement authority is unavailable: " +
        entry.error();
  } else if (!*entry || !(*entry)->turn_gate) {
    cleanup_error =
        "Review snapshot cleanup could not acquire the cross-process lifecycle fence: Private review "
        "settlement authority disappeared";
  } else {
    // The delivery to the reviewer runs under this same gate, so holding it means that no send is
    // still under way while the reviewer is torn down.
    authority.emplace(co_await (*entry)->turn_gate->lock());
    auto locked = co_await worktree::acquire_worktree_lifecycle_lock(s_.core.worktree_lifecycle_gate());
    if (!locked.has_value()) {
      cleanup_error = "Review snapshot cleanup could not acquire the cross-process lifecycle fence: " + locked.error();
    } else {
      lifecycle.emplace(std::move(*locked));
    }
  }
  // 4, 5: the snapshot, or the published reviewer.
  if (!cleanup_error) {
    // A published reviewer has a session that has to end before its snapshot can go; otherwise the
    // snapshot is the only thing to remove.
    if (published_) {
      auto torn_down = co_await tear_down_reviewer();
      if (!torn_down.has_value()) cleanup_error = std::move(torn_down).error();
    } else {
      auto remove = [this] { return remove_snapshot(); };
      auto removed = co_await review_on_pool(std::move(remove));
      if (!removed.has_value() || !removed->has_value()) {
        cleanup_error = removed.has_value() ? removed->error() : removed.error();
      }
    }
  }
  // Returns before the execution row is closed. For an unpublished reviewer the ownership is kept
  // in the same way as in roll_back: marked published and disarmed, with nothing retired.
  if (cleanup_error) {
    if (!published_) {
      ownership_->claim.reservation()->published.store(true);
      ownership_->claim.disarm();
    }
    co_return fail(fmt::format("{}; additionally failed to settle private review: {}", first_text(), *cleanup_error));
  }
  // 6: the durable record.
  if (outcome.has_value()) {
    const json::Value encoded = json::encode(*outcome);
    auto complete_row = [this, &encoded](storage::Database& db) {
      return complete_review_execution(db, execution_id_, encoded, s_.clock);
    };
    auto completed = co_await review_on_store(database_, std::move(complete_row));
    if (!completed.has_value()) {
      // The row keeps the attested usage, but as a failed result: a failed
      // execution never carries a result that reads as a pass.
      const std::string text = "Cannot persist completed review gate result: " + completed.error();
      const std::string trimmed(trim_white_space(text));
      const std::string own_error = outcome->error ? std::string(trim_white_space(*outcome->error)) : std::string();
      OrchestrationReviewGateResult failed_result = *outcome;
      failed_result.success = false;
      // If the result's own error was "timed out", the stored error reads "timed out; Cannot
      // persist completed review gate result: ..."; if it was absent or blank, only the second
      // part is stored.
      failed_result.error = own_error.empty() ? trimmed : own_error + "; " + trimmed;
      const std::string failed_text = json::encode_text(failed_result);
      auto fail_row = [this, &text, &failed_text](storage::Database& db) {
        return record_review_execution_failure(db, execution_id_, text, failed_text, s_.clock);
      };
      auto failed = co_await review_on_store(database_, std::move(fail_row));
      // The caller gets a failure even if this second write succeeds, because the completed result
      // was never stored as such.
      outcome = fail(failed.has_value()
                         ? text
                         : text + "; additionally failed to persist the closed review grant with attested usage: " +
                               failed.error());
    }
  } else {
    // No result is stored with the row: a failed outcome carries only its text, without usage
    // numbers.
    auto fail_row = [this, text = outcome.error()](storage::Database& db) {
      return record_review_execution_failure(db, execution_id_, text, std::nullopt, s_.clock);
    };
    auto failed = co_await review_on_store(database_, std::move(fail_row));
    if (!failed.has_value()) {
      outcome = fail(outcome.error() + "; additionally failed to persist the closed review grant: " + failed.error());
    }
  }
  // 7: the row must have left `reserved`.
  auto read_proof = [this](storage::Database& db) {
    return read_terminal_review_proof(db, execution_id_, session_id_);
  };
  // The writes above do not end the call when they fail; what the row says when read back decides.
  // A write that reported an error but did close the row can thus still go on to settlement.
  auto proof = co_await review_on_store(database_, std::move(read_proof));
  std::optional<std::string> proof_error;
  if (!proof.has_value()) {
    proof_error = "private review terminal persistence could not be proven: " + proof.error();
  } else if (!*proof) {
    proof_error = "private review execution remained reserved after terminal persistence";
  }
  if (proof_error) {
    if (outcome.has_value()) co_return fail(*proof_error + "; ownership remains retained for deterministic recovery");
    co_return fail(fmt::format("{}; additionally {}; ownership remains retained for deterministic recovery",
                               outcome.error(), *proof_error));
  }
  // 8: the ownership, then 9: the capability.
  auto settle = [this](storage::Database& db) { return settle_managed_session(db, session_id_, s_.clock); };
  // The durable ownership is settled before the in-memory entry and the claim are dropped, so a
  // store failure here leaves both as they were.
  auto settled = co_await review_on_store(database_, std::move(settle));
  if (!settled.has_value()) {
    if (outcome.has_value()) co_return fail(std::move(settled).error());
    co_return fail(outcome.error() + "; additionally failed to settle private review ownership: " + settled.error());
  }
  s_.sessions.retire_exact_session_entry(session_id_, entry_);
  ownership_->claim.disarm();
  // The turn gate came from the review event entry, so it is let go before the capability for that
  // entry is released. The lifecycle lock stays held until the return.
  authority.reset();
  auto released = agents::release_held_review_capability(ownership_->capability);
  if (!released.has_value()) {
    if (outcome.has_value())
      co_return fail("Failed to release exact private review event capability: " + released.error());
    co_return fail(outcome.error() +
                   "; additionally failed to release exact private review event capability: " + released.error());
  }
  if (!*released) {
    if (outcome.has_value())
      co_return fail(std::string("Private review event capability changed before exact terminal release"));
    co_return fail(outcome.error() +
                   "; additionally the private review event capability changed before exact terminal release");
  }
  co_return outcome;
}

// What a failure has to undo depends on how far the call got: before claim succeeds there is
// nothing for run to give back, between claim and dispatch roll_back or replay does it, and after
// the dispatch every outcome goes through complete.
boost::asio::awaitable<ReviewReply> ReviewGateCall::run() {
  // 1: the limit is stored as a signed 64-bit integer.
  if (input_.timeout_ms == 0 ||
      input_.timeout_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // Zero is refused, 9223372036854775807 is the largest limit accepted, and 9223372036854775808
    // is refused again.
    co_return fail(std::string("Review gate timeout must fit the positive durable integer range"));
  }
  // 2 to 4: target, branches, merge base.
  auto resolve = [this]() -> Result<std::pair<PrivateReviewTarget, ReviewMergeBaseProof>, std::string> {
    // The three lookups share one pool job and stop at the first that fails; the branches are
    // verified before the merge base is worked out from them.
    QZ_TRY(auto target, resolve_private_review_target(*database_, input_));
    QZ_TRY_VOID(verify_review_branches(target, input_));
    QZ_TRY(auto merge_base, resolve_private_review_merge_base(target, input_));
    return std::pair{std::move(target), std::move(merge_base)};
  };
  auto resolved = co_await review_on_pool(std::move(resolve));
  if (!resolved.has_value()) co_return fail("Review target task failed: " + resolved.error());
  if (!resolved->has_value()) co_return fail(std::move(*resolved).error());
  target_ = std::move((*resolved)->first);
  merge_base_ = std::move((*resolved)->second);
  // 5: a route whose reads cannot be confined.
  if (auto refusal = sessions::managed_codex_refusal(target_.agent)) co_return fail(std::move(*refusal));
  // 6: a stale reservation of the same request.
  if (auto ended = co_await recover_stale_reservation()) co_return fail(std::move(*ended));
  // 7: the lifecycle fence.
  auto locked = co_await worktree::acquire_worktree_lifecycle_lock(s_.core.worktree_lifecycle_gate());
  if (!locked.has_value()) co_return fail(std::move(locked).error());
  // Recovery has let go of its own hold by now. This one covers the claim and the durable
  // reservation and is then passed on to the dispatch.
  lifecycle_guard_.emplace(std::move(*locked));
  // 8: identity and ownership.
  QZ_CO_TRY_VOID(co_await claim());
  // 9: the durable reservation.
  auto reserve = [request = request_of(input_, session_id_), &clock = s_.clock](storage::Database& db) {
    return reserve_review_execution(db, request, clock);
  };
  auto reserved = co_await review_on_store(database_, std::move(reserve));
  if (!reserved.has_value()) {
    // The rollback runs with the lifecycle lock still held, and the lock is released only once it
    // has finished.
    std::string text = co_await roll_back(std::move(reserved).error());
    lifecycle_guard_.reset();
    co_return fail(std::move(text));
  }
  // A stored value means this request already has a finished result, so no execution was reserved
  // and no reviewer is started.
  if (auto* stored = std::get_if<json::Value>(&*reserved)) {
    auto answer = co_await replay(*stored);
    lifecycle_guard_.reset();
    co_return answer;
  }
  execution_id_ = std::get<std::string>(*reserved);
  // 10: the reviewer.
  PrivateReviewDispatch dispatch{
      .app = s_.app,
      .core = s_.core,
      .lifecycle = s_.lifecycle,
      .lifecycle_guard = lifecycle_guard_,
      .target = target_,
      .input = input_,
      .merge_base = merge_base_,
      .ownership = *ownership_,
      .snapshot_path = snapshot_,
      .session_id = session_id_,
      .execution_id = execution_id_,
      .published = published_,
      .launcher = s_.launcher,
      .clock = s_.clock,
  };
  // The request refers to members of this object, which is sound because the dispatch is awaited
  // here and ends before they do.
  auto outcome = co_await dispatch_private_review(std::move(dispatch));
  // Does nothing if the dispatch already released the lock; otherwise complete would wait for a
  // lock its own call holds.
  lifecycle_guard_.reset();
  // 11, 12.
  co_return co_await complete(std::move(outcome));
}

}  // namespace

// Fails when the core has no session registry or has one of another type, since the cast gives
// null in both cases. The services refer to the core, the lifecycle registry and the session
// registry without owning them, so all three have to outlive what is returned.
Result<ReviewGateServices, std::string> application_review_gate_services(shell::ApplicationHandle app,
                                                                         sessions::SessionCore& core,
                                                                         RunLifecycleRegistry& lifecycle) {
  auto* sessions = dynamic_cast<managed::ManagedSessionRegistry*>(core.orchestration_sessions().get());
  if (sessions == nullptr) return fail(std::string(managed::kRegistryUnavailable));
  return ReviewGateServices{.app = std::move(app), .core = core, .lifecycle = lifecycle, .sessions = *sessions};
}

// The call object lives in this coroutine's frame, so what its steps refer to stays in place until
// run has finished. The services are taken by reference and have to outlive the await, while the
// input is moved in.
boost::asio::awaitable<Result<OrchestrationReviewGateResult, std::string>> execute_review_gate(
    const ReviewGateServices& services, OrchestrationReviewGateInput input) {
  ReviewGateCall call(services, std::move(input));
  co_return co_await call.run();
}

}  // namespace qz::orchestration
