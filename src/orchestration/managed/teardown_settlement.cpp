/*
 * Brings a managed session to its durable end in steps that build on one another: a bounded wait
 * for a failing turn, publication of its terminal, terminalization of unattested usage, the close
 * in the database, then removal from memory. Database work runs as jobs on the blocking pool, and
 * no turn-state lock is held across a wait. The first error returns at once and leaves the later
 * steps undone, so this code keeps the registry entry in place until the close has succeeded.
 */
#include "orchestration/managed/teardown_settlement.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "agents/session_tables/cli_session_ids.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/time_text.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/blocking_result.hpp"
#include "orchestration/managed/terminal_publication.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/store/managed_sessions.hpp"
#include "sessions/closed_managed_session.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"

namespace qz::orchestration::managed {
namespace {

// Whether the session's turn has anything for the attempt to account for.
// A turn is dispatched only to the session the step attempt durably binds;
// a session that was created for the attempt but never bound by its start
// and never took a turn spent nothing, and the attempt's terminal belongs to
// whichever session the attempt binds (or to none).
Result<bool, std::string> turn_needs_terminal(storage::Database& database, OrchestrationSessionEntry& entry,
                                              const std::string& session_id) {
  if (entry.purpose != OrchestrationSessionPurpose::kAgentTurn) return true;  // publication finds none
  {
    // The inner block releases the turn state before the database is read, so a slow query does
    // not keep others off it.
    auto turn = entry.turn_state.lock();
    if (!turn) return fail(std::string(kTurnStateUnavailable));
    if ((*turn)->turn_dispatched) return true;
  }
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  auto run = get_orchestration_run_with_steps(database, entry.owner.run_id);
  if (!run.has_value()) return fail(run.error().display());
  for (const OrchestrationStepAttempt& step : run->steps) {
    // The first row for this step and attempt decides. An undispatched session gets false when
    // that row binds another session or none, and also when the attempt has no row.
    if (step.node_id == entry.owner.step_id && step.attempt == entry.owner.attempt) return step.session_id == id;
  }
  return false;
}

}  // namespace

// Success means that the wait is over, not that a terminal exists: the signal and the end of the
// grace give the same result, and the caller looks at the turn state afterwards.
boost::asio::awaitable<Result<void, std::string>> await_pending_turn_terminal(ManagedSessionRegistry& registry,
                                                                            std::string session_id,
                                                                            std::chrono::milliseconds grace) {
  using namespace boost::asio::experimental::awaitable_operators;
  QZ_CO_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_CO_TRY(const EntryHandle first, registry.find(id));
  if (!first) co_return Result<void, std::string>{};
  QZ_CO_TRY(const OrchestrationAgentSessionOwner owner, agents::check_orchestration_session_input(first->owner));
  // The entry is looked up again once its owner has passed the check, and now absence is an error,
  // because the entry was there a moment ago. A different owner under the same id fails too, so
  // the grace is not spent on another attempt's turn.
  QZ_CO_TRY(const EntryHandle entry, registry.find(id));
  if (!entry) co_return fail(fmt::format("Session {} is not owned by the orchestrator", id));
  if (!(entry->owner == owner)) co_return fail(fmt::format("Session {} is owned by a different orchestration attempt", id));
  if (entry->purpose != OrchestrationSessionPurpose::kAgentTurn || entry->teardown_requested.load()) {
    co_return Result<void, std::string>{};
  }
  // Subscribed before the turn state is read. In the other order, a terminal recorded between the
  // read and the subscription would go unnoticed and the wait would run out its full grace.
  auto woken = entry->turn_waiters.subscribe();
  bool pending = false;
  {
    auto turn = entry->turn_state.lock();
    if (!turn) co_return fail(std::string(kTurnStateUnavailable));
    // The three conditions belong together: an undispatched turn has no terminal on its way, a
    // recorded terminal needs no wait, and without a failure text there is no pending failure to
    // wait for.
    pending = (*turn)->turn_dispatched && !(*turn)->has_terminal() && (*turn)->failure_text.has_value();
  }
  if (!pending) co_return Result<void, std::string>{};
  boost::system::error_code timer_error;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, grace);
  // The || operator completes with whichever side finishes first and cancels the other;
  // redirect_error puts the timer's error into timer_error, where it would otherwise be thrown.
  auto due = timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, timer_error));
  auto notified = woken.notified();
  auto first_of = std::move(notified) || std::move(due);
  co_await std::move(first_of);
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> settle_managed_session_after_teardown(SettlementContext context,
                                                                                      std::string session_id,
                                                                                      EntryHandle entry) {
  // Tested before the other steps, so a refused session has had nothing published, closed or
  // retired by this call.
  if (entry->purpose == OrchestrationSessionPurpose::kPrivateReview) {
    co_return fail(fmt::format("Session {} private review capability requires backend review cleanup", session_id));
  }
  QZ_CO_TRY_VOID(co_await await_pending_turn_terminal(context.registry, session_id, context.grace));
  auto database = context.core.database();
  ManagedSessionRegistry* registry = &context.registry;

  auto publish = [registry, database, session_id, entry]() -> Result<ManagedTerminalOutcome, std::string> {
    QZ_TRY(const bool needed, turn_needs_terminal(*database, *entry, session_id));
    // A default outcome holds NothingToPublish, the variant's first alternative, so the unattested
    // branch below is passed over and the session goes straight on to its close.
    if (!needed) return ManagedTerminalOutcome{};
    return publish_managed_terminal(*registry, *database, session_id);
  };
  QZ_CO_TRY(const ManagedTerminalOutcome outcome,
            joined(co_await rt::run_blocking(std::move(publish)), "Managed terminal publication"));
  if (const auto* unattested = std::get_if<UnattestedTerminal>(&outcome)) {
    QZ_CO_TRY(auto fence, context.lifecycle.effect_fence(unattested->owner.run_id));
    // The hold lasts to the end of this block: it covers the terminalization job and is released
    // before the session is closed.
    auto shared = co_await fence->hold_shared();
    WriterMergesInFlight* merges = &context.lifecycle.merges();
    auto terminalize = [database, merges, outcome] { return terminalize_unattested_usage(*database, *merges, outcome); };
    // The events stay in the run's log; this path emits none.
    QZ_CO_TRY_VOID(joined(co_await rt::run_blocking(std::move(terminalize)), "Unattested usage terminalization"));
  }

  // The conversation id and the model are copied out under separate short locks, so the two are
  // not held together and neither is held across the close. An id missing from a table leaves its
  // field empty and does not stop the close.
  std::optional<std::string> conversation_id;
  {
    auto ids = context.core.cli_session_ids().lock();
    if (auto found = ids->find(session_id); found != ids->end()) conversation_id = found->second;
  }
  std::optional<std::string> model;
  {
    auto records = context.core.live_sessions().lock();
    if (auto found = records->find(session_id); found != records->end()) model = found->second.model;
  }
  // The owner comes from the registry entry, and closed_at is stamped here, before the job is
  // queued, so it marks when the close was asked for and not when it was committed.
  const ManagedSessionClose close{
      .owner = {.session_id = session_id,
                .run_id = entry->owner.run_id,
                .step_id = entry->owner.step_id,
                .attempt = entry->owner.attempt,
                .purpose = std::string(agents::orchestration_session_purpose_text(entry->purpose))},
      .cli_session_id = std::move(conversation_id),
      .model = std::move(model),
      .closed_at = time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset)};
  auto close_atomically = [database, close]() -> Result<void, std::string> {
    if (auto closed = close_managed_session_atomically(*database, close); !closed.has_value()) {
      return fail(fmt::format("Failed to atomically close and settle orchestration session: {}",
                              closed.error().display()));
    }
    return {};
  };
  QZ_CO_TRY_VOID(joined(co_await rt::run_blocking(std::move(close_atomically)), "Managed session close"));

  // Memory changes follow the durable close. If the entry were retired first and the close then
  // failed, a repeated settlement would find no entry, and publish_managed_terminal would report
  // nothing to publish.
  context.core.drop_closed_managed_session(session_id);
  context.registry.retire_exact_session_entry(session_id, entry);
  co_return Result<void, std::string>{};
}

}  // namespace qz::orchestration::managed
