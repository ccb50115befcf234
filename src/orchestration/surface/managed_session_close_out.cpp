/*
 * Settles, one marker at a time, the managed sessions that a run left open, and gathers the run
 * events that arise on the way. The entry coroutine lists the unsettled markers once; for each it
 * has the provider process proven absent, runs the durable settlement on the blocking pool and
 * then clears the session's traces in memory. The settlement picks its path from the marker: no
 * session row, a row not yet closed, or a row already closed. The first failure ends the loop
 * before that session's traces are dropped.
 */
#include "orchestration/surface/managed_session_close_out.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include "agents/events/review_event_registry.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/time_text.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/store_list_queries.hpp"
#include "orchestration/store/managed_sessions.hpp"
#include "orchestration/store/review_executions.hpp"
#include "orchestration/store/review_recovery.hpp"
#include "orchestration/store/unattested_usage.hpp"
#include "sessions/closed_managed_session.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {
namespace {

using agents::OrchestrationSessionPurpose;

// The stored text must match exactly, and an unknown one is an error rather than a default, so
// that a marker is not settled along the wrong path. Only markers without a session row are
// parsed; the others are settled whatever their purpose says.
Result<OrchestrationSessionPurpose, std::string> parse_managed_session_purpose(const std::string& purpose) {
  if (purpose == "agent_turn") return OrchestrationSessionPurpose::kAgentTurn;
  if (purpose == "workspace_materialization") return OrchestrationSessionPurpose::kWorkspaceMaterialization;
  if (purpose == "private_review") return OrchestrationSessionPurpose::kPrivateReview;
  return fail("managed session has unknown durable purpose " + purpose);
}

// Run, step, attempt and purpose go along with the session id, so that the store calls which
// release, close or settle are given the exact owner and not just an id.
ManagedSessionOwner marker_owner(const UnsettledManagedSession& marker) {
  return {.session_id = marker.session_id,
          .run_id = marker.run_id,
          .step_id = marker.step_id,
          .attempt = marker.attempt,
          .purpose = marker.purpose};
}

// A reservation whose session never came up goes with its marker; one the
// session side claimed or published meanwhile stays.
Result<void, std::string> release_unmaterialized(managed::ManagedSessionRegistry* registry, storage::Database& database,
                                                 const UnsettledManagedSession& marker,
                                                 OrchestrationSessionPurpose purpose) {
  const std::string& id = marker.session_id;
  const std::string claimed =
      fmt::format("unmaterialized managed session {} remained claimed during exact recovery", id);
  managed::EntryHandle entry;
  // A failed look-up ends the call instead of passing for "no entry". Without a registry the
  // handle stays empty, which leads to the store-only release below.
  if (registry != nullptr) {
    QZ_TRY(entry, registry->find(id));
  }
  // Nothing in memory holds the reservation, so it is released in the store directly. A result of
  // false means that no marker was released, and is reported as a session still claimed.
  if (!entry) {
    auto released = release_exact_managed_session(database, marker_owner(marker));
    if (!released.has_value()) return fail(released.error().display());
    if (!*released) return fail(claimed);
    return {};
  }
  // The caller branches private reviews off before this point, so the second arm stands for
  // workspace materialization alone. A further purpose added to the parser would fall into that
  // arm too and needs its own case here.
  const auto releasable = purpose == OrchestrationSessionPurpose::kAgentTurn
                              ? agents::OrchestrationReleasableSessionPurpose::kAgentTurn
                              : agents::OrchestrationReleasableSessionPurpose::kWorkspaceMaterialization;
  const agents::OrchestrationAgentSessionOwner owner{marker.run_id, marker.step_id, marker.attempt};
  QZ_TRY_VOID(registry->release_reservation(id, owner, releasable));
  // Success of the call is not taken as the release itself: the entry's retired flag decides, read
  // through the handle that was fetched before the release.
  if (!entry->retired.load()) return fail(claimed);
  return {};
}

// A reviewer that never got a session row: its snapshot removed, usage it
// may have spent after dispatch terminalized, then its execution failed and
// its marker settled together.
Result<std::vector<OrchestrationEvent>, std::string> settle_interrupted_review(storage::Database& database,
                                                                               WriterMergesInFlight& merges,
                                                                               const InterruptedExecutionChecks& checks,
                                                                               const UnsettledManagedSession& marker) {
  const std::string& id = marker.session_id;
  auto found = find_reserved_review_execution_for_session(database, id);
  if (!found.has_value()) {
    return fail(fmt::format("cannot load private review binding for session {}: {}", id, found.error().display()));
  }
  if (!*found) return fail(fmt::format("active private review marker {} has no reserved review execution", id));
  const ReservedReviewExecution& execution = **found;
  // The execution was found by session id alone, so its run, step and attempt are compared before
  // anything is removed or written. One differing field is enough to stop.
  if (execution.run_id != marker.run_id || execution.step_id != marker.step_id || execution.attempt != marker.attempt) {
    return fail(fmt::format("private review session {} belongs to a different durable execution owner", id));
  }
  // The lambda joins the target look-up and the removal into one result, so that either failure
  // gets the same message. It must run before the settlement: while the marker is unsettled a
  // later call finds the review again and can retry the removal.
  auto cleaned = [&]() -> Result<void, std::string> {
    QZ_TRY(auto target, review_cleanup_target(database, execution.run_id, id));
    return checks.remove_snapshot(target.first, target.second);
  }();
  if (!cleaned.has_value()) {
    return fail(
        fmt::format("private review {} remains reserved because snapshot cleanup failed: {}", id, cleaned.error()));
  }

  std::vector<OrchestrationEvent> events;
  std::string message(kUndispatchedReviewInterrupted);
  // Without a dispatch time no usage is booked and the event list stays empty. With one, the
  // provider may have spent something, so the usage is terminalized first. Were the execution
  // failed and its marker settled before that, an error here could not be made good by a later
  // call, which lists unsettled markers only.
  if (execution.dispatched_at) {
    auto terminalized = terminalize_unattested_provider_usage(database, merges, execution.run_id, execution.step_id,
                                                              execution.attempt, kDispatchedReviewInterrupted);
    if (!terminalized.has_value()) {
      return fail(
          fmt::format("cannot terminalize dispatched private review {}: {}", id, terminalized.error().display()));
    }
    events = std::move(*terminalized);
    message = unattested_usage_diagnostic(kDispatchedReviewInterrupted).text();
  }
  // A result of false means that the execution or marker no longer matched, which is an error here
  // and not a settlement someone else has done for us.
  auto settled = recover_stale_review_execution(database, execution.execution_id, id, message, std::nullopt);
  if (!settled.has_value()) {
    return fail(fmt::format("cannot atomically fail and settle private review {}: {}", id, settled.error().display()));
  }
  if (!*settled) return fail(fmt::format("private review {} changed before exact recovery could settle it", id));
  return events;
}

// The durable side of one marker's settlement, by its path; the events of
// a dispatched reviewer's terminalization. Blocking.
Result<std::vector<OrchestrationEvent>, std::string> settle_marker(managed::ManagedSessionRegistry* registry,
                                                                   storage::Database& database,
                                                                   WriterMergesInFlight& merges,
                                                                   const InterruptedExecutionChecks& checks,
                                                                   const UnsettledManagedSession& marker) {
  const std::string& id = marker.session_id;
  // A marker without a session status has no session row to close. Its purpose then decides: a
  // private review is settled through its reserved execution, while an agent turn or a
  // materialization is just a reservation to release.
  if (!marker.session_status) {
    QZ_TRY(const OrchestrationSessionPurpose purpose, parse_managed_session_purpose(marker.purpose));
    if (purpose == OrchestrationSessionPurpose::kPrivateReview) {
      return settle_interrupted_review(database, merges, checks, marker);
    }
    QZ_TRY_VOID(release_unmaterialized(registry, database, marker, purpose));
    return std::vector<OrchestrationEvent>{};
  }
  // Any status other than "closed" counts as still open, so a value unknown here is closed too.
  // The single store call closes the session and settles the marker, with the current time as the
  // closing time.
  if (*marker.session_status != "closed") {
    const ManagedSessionClose close{
        .owner = marker_owner(marker),
        .cli_session_id = marker.cli_session_id,
        .model = marker.model,
        .closed_at = time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset)};
    if (auto closed = close_managed_session_atomically(database, close); !closed.has_value()) {
      return fail(
          fmt::format("cannot atomically close and settle managed session {}: {}", id, closed.error().display()));
    }
    return std::vector<OrchestrationEvent>{};
  }
  // The row is closed already, so only the marker is left to settle. If it is gone by now, false
  // comes back and is reported, because the marker was still unsettled when the list was read.
  auto settled = settle_exact_managed_session(database, marker_owner(marker));
  if (!settled.has_value()) {
    return fail(fmt::format("cannot reconcile legacy closed managed session {}: {}", id, settled.error().display()));
  }
  if (!*settled) {
    return fail(fmt::format("legacy closed managed session {} lost its exact active marker during recovery", id));
  }
  return std::vector<OrchestrationEvent>{};
}

}  // namespace

// The checks are taken by value and so live in the coroutine frame, where the jobs below refer to
// them across suspensions. The core and the lifecycle registry are references and must outlive the
// whole close-out.
boost::asio::awaitable<Result<std::vector<OrchestrationEvent>, std::string>> close_out_run_managed_sessions(
    sessions::SessionCore& core, RunLifecycleRegistry& lifecycle, std::string run_id,
    InterruptedExecutionChecks checks) {
  std::shared_ptr<storage::Database> database = core.database();
  auto list = [database, run_id]() {
    return database->with_connection(
        [&](storage::Connection& connection) { return list_unsettled_managed_sessions(connection, run_id); });
  };
  auto listed = co_await rt::run_blocking(std::move(list));
  // Two results are nested here: the outer one tells whether the pool ran the task, the inner one
  // what the task returned. Both have to be checked before the double dereference in the loop; the
  // two calls inside the loop follow the same pattern.
  if (!listed.has_value()) co_return fail("cannot enumerate active managed sessions: " + listed.error().display());
  if (!listed->has_value()) {
    co_return fail("cannot enumerate active managed sessions: " + listed->error().display());
  }

  // The cast yields null both when the core has no session registry and when it has one of another
  // type. Either way the settlement goes on with the store alone.
  const auto registry = std::dynamic_pointer_cast<managed::ManagedSessionRegistry>(core.orchestration_sessions());
  WriterMergesInFlight& merges = lifecycle.merges();
  std::vector<OrchestrationEvent> events;
  for (const UnsettledManagedSession& marker : **listed) {
    const std::string& id = marker.session_id;
    // The proof is asked for each session just before its own settlement, so no marker is settled
    // while its provider process may still be running.
    auto prove = [&checks, id]() { return checks.provider_absent(id); };
    auto proven = co_await rt::run_blocking(std::move(prove));
    if (!proven.has_value()) {
      co_return fail(fmt::format("session {} process-absence proof task failed: {}", id, proven.error().display()));
    }
    if (!proven->has_value()) {
      co_return fail(fmt::format("session {} cannot be durably settled because {}", id, proven->error()));
    }

    // The marker is copied into the job and the registry and database are shared with it, while
    // the merges and the checks are captured by reference and have to outlive it.
    auto settle = [registry, database, &merges, &checks, marker]() {
      return settle_marker(registry.get(), *database, merges, checks, marker);
    };
    auto settled = co_await rt::run_blocking(std::move(settle));
    if (!settled.has_value())
      co_return fail(fmt::format("session {} settlement task failed: {}", id, settled.error().display()));
    if (!settled->has_value()) co_return fail(std::move(*settled).error());
    for (OrchestrationEvent& event : **settled) events.push_back(std::move(event));

    // A reservation released unmaterialized had no live session to drop.
    if (marker.session_status || marker.purpose == "private_review") {
      // Reached only after the durable settlement succeeded, so a session whose marker is still
      // open keeps its entry in memory.
      if (registry) registry->retire_session_registry_entry(id);
      core.drop_closed_managed_session(id);
    }
    // The session id is also the turn key in the review event registry, which a core may lack.
    if (marker.purpose == "private_review" && core.review_events()) core.review_events()->remove_turn(id);
  }
  co_return events;
}

}  // namespace qz::orchestration
