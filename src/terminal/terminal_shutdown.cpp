/*
 * Closes terminals: each close takes the record out of the pool, ends the process group, and has
 * the reader confirm the reap before the id is forgotten. shutdown_terminal drives the order:
 * claim the group through group_state, signal it, stop the channel, wait for the reader, then
 * release ownership. A step that fails hands the record to retain_terminal_for_retry, so a later
 * call can start again. The state and the shutdown flag are atomics shared with the reader task,
 * which can settle the group on its own. stop_terminals runs one close per id side by side, and
 * the exit step bounds the wait for the whole pool.
 */
#include "terminal/terminal_shutdown.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agents/process/owned_child.hpp"
#include "agents/process/owned_signalling.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"
#include "terminal/dev_server_events.hpp"
#include "terminal/terminal_pool.hpp"
#include "terminal/terminal_reader.hpp"

namespace qz::terminal {
namespace terminal_shutdown_detail {

namespace outcome = agents::group_signal_outcome;

// Gives "Some(4711)" for pid 4711 and "None" without one; the text ends up in the retry reasons.
std::string optional_pid(const std::optional<std::uint32_t>& pid) {
  return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

// First-signal outcomes that make end_claimed_group give up before the forced step. With any other
// outcome the close goes on to the pause and the kill.
bool unverified_term(const agents::SignalOutcome& term) {
  return std::holds_alternative<outcome::IdentityUnavailable>(term) ||
         std::holds_alternative<outcome::GroupSignalRefused>(term) ||
         std::holds_alternative<outcome::GracePeriodActive>(term) ||
         std::holds_alternative<outcome::PermitExpired>(term);
}

// Sent counts here although it only says that the signal went out: the proof follows later, from
// the reader's reap and from release_killed_group.
bool group_gone(const agents::SignalOutcome& kill) {
  return std::holds_alternative<outcome::Sent>(kill) || std::holds_alternative<outcome::AlreadyExited>(kill) ||
         std::holds_alternative<outcome::IdentityMismatch>(kill);
}

// Suspends only this coroutine, so the executor's thread stays free for the reader and for other
// closes during the wait.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// A blocking ownership step; a task the pool could not run is its error.
template <class F>
boost::asio::awaitable<Result<typename std::invoke_result_t<F&>::value_type, std::string>> ownership_step(F step) {
  // Two results are nested here: the outer one says whether the pool ran the step, the inner one
  // is the step's own. Both errors are flattened to text, so callers have a single failure to
  // test.
  auto done = co_await rt::run_blocking(std::move(step));
  if (!done.has_value()) co_return fail(done.error().display());
  if (!done->has_value()) co_return fail(done->error().display());
  co_return std::move(**done);
}

// Puts the record back under its id and always returns a failure, so a caller can co_return it
// directly. The record is handed over by value; the caller must not use its own pointer
// afterwards.
boost::asio::awaitable<Result<void>> retain_terminal_for_retry(TerminalPool& pool, const std::string& terminal_id,
                                                               std::shared_ptr<TerminalRecord> record,
                                                               const std::string& reason) {
  // Only a claim is undone. A group already marked kReleased fails the exchange and keeps its
  // state, so the next close still takes the path for a released group. The state is set before
  // the record is back in the table, so whoever finds it there no longer meets this close's claim.
  std::uint8_t claimed = static_cast<std::uint8_t>(GroupState::kClaimed);
  record->group_state->compare_exchange_strong(claimed, static_cast<std::uint8_t>(GroupState::kLive));
  {
    auto terminals = co_await pool.terminals.lock();
    terminals->insert_or_assign(terminal_id, std::move(record));
  }
  QZ_LOG_WARN(kTerminalLogTarget, "[pty] Terminal {} shutdown remains retryable: {}", terminal_id, reason);
  co_return fail(AppError::terminal("Terminal shutdown could not yet be confirmed; retry Stop: " + reason));
}

// The group's end under the claim: the permit on success, else the reason.
boost::asio::awaitable<Result<std::shared_ptr<agents::OwnershipPermit>, std::string>> end_claimed_group(
    const TerminalPool& pool, const std::string& terminal_id, const agents::PersistedProcessRecord& registration) {
  const std::uint32_t pid = registration.child.pid;
  const auto grace = pool.shutdown_timings.grace;
  // The lambda owns copies of what it needs, since it is run on the blocking pool and not in this
  // coroutine.
  auto terminate = [registration, grace] { return agents::terminate_owned_process(registration, grace); };
  // The claim is taken in the record's turn: a reader releasing the group of
  // a shell that has just exited is waited for, and the group found ended.
  std::optional<agents::RecordEndTurn> turn(co_await agents::RecordEndTurn::take(registration.record_id));
  auto permit = co_await ownership_step(std::move(terminate));
  // The turn ends as soon as the first signal has been dealt with, so it is not held through the
  // pause and the forced step below.
  turn.reset();
  if (!permit.has_value()) {
    co_return fail(fmt::format("could not authorize shutdown for group {}: {}", pid, permit.error()));
  }
  // The permit is shared because the forced step here and the later release steps each capture it
  // in a lambda that runs on the blocking pool.
  auto shared = std::make_shared<agents::OwnershipPermit>(std::move(*permit));
  const std::string term = agents::debug_form(shared->first_outcome);
  QZ_LOG_DEBUG(kTerminalLogTarget, "[pty] Requested terminal group {} shutdown (terminal: {}, signal: {})", pid,
               terminal_id, term);
  // Without a verified identity the forced step must not run: its kill could then reach processes
  // that are not this terminal's.
  if (unverified_term(shared->first_outcome)) {
    co_return fail(fmt::format("group {} identity could not be verified ({})", pid, term));
  }
  // Leaves the group time to end by itself between the first signal and the forced one.
  co_await pause_for(pool.shutdown_timings.pause_before_kill);
  auto force = [shared] { return agents::force_owned_process(*shared); };
  auto killed = co_await ownership_step(std::move(force));
  if (!killed.has_value()) {
    co_return fail(fmt::format("could not authorize forced shutdown for group {}: {}", pid, killed.error()));
  }
  if (!group_gone(*killed)) {
    co_return fail(
        fmt::format("forced shutdown for group {} remained uncertain ({})", pid, agents::debug_form(*killed)));
  }
  // The permit goes back to shutdown_terminal, which needs it to release the ownership record once
  // the reader has been waited for.
  co_return shared;
}

// The release of a group the close has killed: a member still ending
// reads as running, so a running group is looked at again within the
// window before that answer stands (once the shell is reaped: without
// that the close is retried whatever the release says).
boost::asio::awaitable<Result<agents::OwnershipReleaseOutcome, std::string>> release_killed_group(
    const TerminalPool& pool, const std::shared_ptr<agents::OwnershipPermit>& permit, bool reaped) {
  const auto& timings = pool.shutdown_timings;
  // The deadline is fixed once, so the time spent in the release steps counts against the window
  // too.
  const auto give_up = std::chrono::steady_clock::now() + timings.release_recheck_window;
  for (;;) {
    auto release = [permit] { return agents::release_owned_group(*permit); };
    auto released = co_await ownership_step(std::move(release));
    // The test comes after the attempt, so the release is tried at least once even with an empty
    // window. With a window of 1000 ms and an interval of 200 ms, quick attempts start near 0,
    // 200, 400, 600, 800 and 1000 ms, and the last answer stands. Errors and answers other than
    // kStillRunning return at once.
    if (!reaped || !released.has_value() || *released != agents::OwnershipReleaseOutcome::kStillRunning ||
        std::chrono::steady_clock::now() >= give_up) {
      co_return released;
    }
    co_await pause_for(timings.release_recheck_interval);
  }
}

// Step 6 of a close: whether the reader reaped the shell.
boost::asio::awaitable<bool> wait_for_reap(const TerminalPool& pool, TerminalRecord& record,
                                           const std::string& terminal_id, bool with_group) {
  const auto& timings = pool.shutdown_timings;
  // The group has been killed or had already ended, so there is one wait and no call of the
  // killer.
  if (with_group) {
    const auto waited = co_await await_reader_exit(record, timings.group_reap);
    if (waited.exit == ReaderExit::kTimedOut) {
      QZ_LOG_WARN(kTerminalLogTarget, "[pty] Timed out waiting for terminal child reap for {}; ownership retained",
                  terminal_id);
    } else if (waited.exit == ReaderExit::kFailed) {
      QZ_LOG_WARN(kTerminalLogTarget, "[pty] Reader task failed after group shutdown for {}: {}", terminal_id,
                  waited.failure);
    }
    // A timeout and a failed reader both give false, which shutdown_terminal turns into a retry.
    co_return waited.exit == ReaderExit::kFinished;
  }
  // Without an owned group the shell first gets the chance to end because its channel was stopped;
  // the killer is used only after this wait runs out.
  const auto first = co_await await_reader_exit(record, timings.child_reap_first);
  if (first.exit == ReaderExit::kFailed) {
    QZ_LOG_WARN(kTerminalLogTarget, "[pty] Reader task failed before confirming child reap for {}: {}", terminal_id,
                first.failure);
    co_return false;
  }
  if (first.exit == ReaderExit::kFinished) co_return true;
  // The killer may be empty, and calling an empty std::function would throw. In records built by
  // spawn_terminal it sends SIGKILL through a pidfd.
  if (record.killer) record.killer();
  // The timeout above left the reader task in the record, so this waits for the same task again.
  const auto second = co_await await_reader_exit(record, timings.child_reap_after_kill);
  if (second.exit == ReaderExit::kTimedOut) {
    QZ_LOG_WARN(kTerminalLogTarget, "[pty] Timed out waiting for terminal child reap for {}", terminal_id);
  } else if (second.exit == ReaderExit::kFailed) {
    QZ_LOG_WARN(kTerminalLogTarget, "[pty] Reader task failed after child termination for {}: {}", terminal_id,
                second.failure);
  }
  co_return second.exit == ReaderExit::kFinished;
}

}  // namespace terminal_shutdown_detail

boost::asio::awaitable<ReaderWait> await_reader_exit(TerminalRecord& record, std::chrono::milliseconds limit) {
  if (!record.reader_task) co_return ReaderWait{};
  // kLeaveRunning keeps the reader alive past the limit, so it can still reap the shell and a
  // later wait can join it.
  auto joined = co_await record.reader_task->join_with_deadline(limit, sync::OnDeadline::kLeaveRunning);
  if (!joined) co_return ReaderWait{.exit = ReaderExit::kTimedOut, .failure = {}};
  // The task is joined now; dropping the handle keeps a later call from joining it a second time.
  record.reader_task.reset();
  if (!joined->has_value()) co_return ReaderWait{.exit = ReaderExit::kFailed, .failure = joined->error().display()};
  co_return ReaderWait{};
}

// The id is taken by value because stop_terminals spawns this coroutine as a task of its own,
// which must not depend on the caller's string.
boost::asio::awaitable<Result<void>> shutdown_terminal(TerminalPool& pool, std::string terminal_id) {
  using namespace terminal_shutdown_detail;
  std::shared_ptr<TerminalRecord> record;
  {
    auto terminals = co_await pool.terminals.lock();
    if (auto found = terminals->find(terminal_id); found != terminals->end()) {
      // Moving the record out makes this close its only worker: a second close for the same id
      // finds no record and goes to the check below. The lock is dropped before any of the long
      // waits.
      record = std::move(found->second);
      terminals->erase(found);
    }
  }
  if (!record) {
    // An id without a record may still be in the middle of another close, because the session list
    // and the working directory are cleared last. Either trace of it means that the close is not
    // finished.
    bool listed = false;
    {
      auto sessions = co_await pool.session_terminals.lock();
      // The session is known only from the missing record, so the lists of all sessions are
      // searched.
      for (const auto& [session, ids] : *sessions) listed = listed || std::ranges::find(ids, terminal_id) != ids.end();
    }
    {
      auto workdirs = co_await pool.terminal_workdirs.lock();
      listed = listed || workdirs->contains(terminal_id);
    }
    if (listed)
      co_return fail(AppError::terminal("Terminal shutdown is still in progress; retry Stop: " + terminal_id));
    co_return Result<void>{};
  }

  // Who settles the group: this close (claimed), or nobody since the reader
  // already released it after the shell's own exit.
  bool claimed = false;
  bool released_before = false;
  if (record->group_registration) {
    std::uint8_t expected = static_cast<std::uint8_t>(GroupState::kLive);
    // Reader and close compete for kLive, and just one exchange can win. On failure the exchange
    // writes the state it found into expected, which the next branch reads: kReleased means the
    // reader was first.
    if (record->group_state->compare_exchange_strong(expected, static_cast<std::uint8_t>(GroupState::kClaimed))) {
      claimed = true;
    } else if (expected == static_cast<std::uint8_t>(GroupState::kReleased)) {
      released_before = true;
    } else {
      co_return co_await retain_terminal_for_retry(pool, terminal_id, std::move(record),
                                                   "another ownership transition is still in progress");
    }
  }
  std::shared_ptr<agents::OwnershipPermit> permit;
  if (claimed) {
    const auto registration = *record->group_registration;
    auto ended = co_await end_claimed_group(pool, terminal_id, registration);
    if (!ended.has_value())
      co_return co_await retain_terminal_for_retry(pool, terminal_id, std::move(record), ended.error());
    permit = std::move(*ended);
  }

  // The flag is raised before the channel is stopped, so a reader that ends because of the stop
  // can already see that the end was requested.
  record->shutdown_requested->store(true);
  // The exchange empties the callback first, so the stop runs once even when the close is retried
  // with the same record.
  if (auto stop = std::exchange(record->stop_signal, nullptr)) stop();
  // Both members refer to the same channel in records from spawn_terminal. The reader was given
  // its own shared reference, so dropping these does not take the channel away from it.
  record->writer.reset();
  record->master.reset();
  // A group that the reader released earlier also counts as a group here: there is nothing left to
  // kill, only the reader's end to wait for.
  const bool reaped = co_await wait_for_reap(pool, *record, terminal_id, claimed || released_before);

  if (claimed) {
    auto released = co_await release_killed_group(pool, permit, reaped);
    // Reset ahead of the failure paths below, so the permit is gone before the record returns to
    // the pool for another close.
    permit.reset();  // lets go of the record's claim
    const std::string group = optional_pid(record->pid);
    if (!released.has_value()) {
      co_return co_await retain_terminal_for_retry(
          pool, terminal_id, std::move(record),
          fmt::format("could not confirm release of group {}: {}", group, released.error()));
    }
    // Both proofs are needed. A release that succeeded still leads to a retry when the reader did
    // not confirm the reap.
    if (*released == agents::OwnershipReleaseOutcome::kStillRunning || !reaped) {
      co_return co_await retain_terminal_for_retry(pool, terminal_id, std::move(record),
                                                   fmt::format("group {} release remained {} (reader reaped: {})",
                                                               group, agents::debug_name(*released), reaped));
    }
    // A plain store is enough because this close holds the claim.
    record->group_state->store(static_cast<std::uint8_t>(GroupState::kReleased));
    if (record->is_dev_server) {
      // The record holds the application weakly; when it is already gone, the event is skipped and
      // the close still succeeds.
      if (auto app = record->app.lock()) {
        app->emit(kDevServerClosedEvent, DevServerClosed{terminal_id, record->session_id, "shutdown_requested"});
      }
    }
  } else if (!reaped) {
    co_return co_await retain_terminal_for_retry(
        pool, terminal_id, std::move(record),
        released_before ? "natural group exit is confirmed, but the PTY reader has not reaped"
                        : "ordinary terminal child shutdown could not be confirmed by the PTY reader");
  }

  {
    // This and the next lock are taken one after the other and never together, so they cannot
    // deadlock with spawn_terminal, which holds several at once.
    auto sessions = co_await pool.session_terminals.lock();
    if (auto listed = sessions->find(record->session_id); listed != sessions->end()) {
      std::erase(listed->second, terminal_id);
    }
  }
  {
    auto workdirs = co_await pool.terminal_workdirs.lock();
    workdirs->erase(terminal_id);
  }
  QZ_LOG_INFO(kTerminalLogTarget, "Closed terminal {}", terminal_id);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> stop_terminals(TerminalPool& pool, std::vector<std::string> terminal_ids) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<sync::JoinHandle<Result<void>>> running;
  running.reserve(terminal_ids.size());
  // The handles are stored in the order of the ids, so index i below belongs to terminal_ids[i]
  // whichever close ends first.
  for (const auto& id : terminal_ids) running.push_back(rt::spawn(executor, shutdown_terminal(pool, id)));
  std::vector<std::string> unresolved;
  for (std::size_t i = 0; i < running.size(); ++i) {
    // Every task is joined even after a failure. As the closes run side by side, the total wait is
    // about that of the slowest one.
    auto joined = co_await running[i].join();
    // This is the task itself failing, not the close; it is wrapped as a terminal error so both
    // kinds read alike in the list.
    if (!joined.has_value()) {
      unresolved.push_back(
          fmt::format("{}: {}", terminal_ids[i], AppError::terminal(joined.error().display()).display()));
    } else if (!joined->has_value()) {
      unresolved.push_back(fmt::format("{}: {}", terminal_ids[i], joined->error().display()));
    }
  }
  if (unresolved.empty()) co_return Result<void>{};
  co_return fail(AppError::terminal(
      fmt::format("{} terminal shutdown(s) remain unresolved: {}", unresolved.size(), fmt::join(unresolved, "; "))));
}

// The pool must outlive the stop task, which goes on using it when the budget runs out.
boost::asio::awaitable<void> shutdown_terminals_at_exit(TerminalPool& pool) {
  constexpr auto kExitBudget = std::chrono::seconds(5);
  auto closing = rt::spawn(co_await boost::asio::this_coro::executor, shutdown_all_terminals(pool));
  auto closed = co_await closing.join_with_deadline(kExitBudget, sync::OnDeadline::kLeaveRunning);
  // Three layers are told apart: no value means the budget ran out, an outer error means the task
  // failed, and an inner error is what the stop reported. Each is only logged, so the exit goes
  // on.
  if (!closed) {
    QZ_LOG_WARN("quillarbor_lib", "[exit] integrated terminals were not proven closed within {} s",
                std::chrono::duration_cast<std::chrono::seconds>(kExitBudget).count());
  } else if (!closed->has_value()) {
    QZ_LOG_WARN("quillarbor_lib", "[exit] one or more integrated terminals could not be closed: {}",
                closed->error().display());
  } else if (!closed->value().has_value()) {
    QZ_LOG_WARN("quillarbor_lib", "[exit] one or more integrated terminals could not be closed: {}",
                closed->value().error().display());
  }
}

}  // namespace qz::terminal
