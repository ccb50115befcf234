// The asynchronous shutdown of owned children: waits watch the child's
// pidfd and the runtime's timers; ownership steps (/proc, files, signals)
// run on the blocking pool.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "agents/process/owned_child.hpp"
#include "agents/process/owned_signalling.hpp"
#include "agents/process/ownership_claim.hpp"
#include "agents/process/process_classification.hpp"
#include "core/log/log.hpp"
#include "core/panic/panic.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/fifo_mutex.hpp"

namespace qz::agents {
namespace {

// Every message logged from here carries this target, with the caller's label in brackets to tell
// the children apart.
constexpr const char* kAgentsTarget = "quillarbor_lib::agents";

// Waits on a timer of the coroutine's own executor, so no thread is held during the delay. A
// failed or cancelled wait leaves as an exception, which is how use_awaitable reports errors.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Runs one blocking ownership step on the blocking pool.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(F step) {
  auto done = co_await rt::run_blocking(std::move(step));
  // A step's own failure travels inside the value it returns and reaches the caller normally. Only
  // a task the pool could not complete panics here, because then nothing is known about what the
  // step did to the record.
  if (!done.has_value()) QZ_PANIC("ownership step failed on the blocking pool: {}", done.error().panic_message());
  co_return std::move(*done);
}

// "5s", "500ms": the debug form of a time limit.
std::string limit_text(std::chrono::milliseconds limit) {
  // Whole seconds are shortened, all else stays in milliseconds: 5000 gives "5s", 1500 gives
  // "1500ms" and 0 gives "0s".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

// Decides whether the shutdown may go on from TERM to KILL. Failed passes here though
// is_certain_kill rejects it: a TERM that did not get through is still followed by the kill, while
// a failed kill leaves the group's end open.
bool is_verified_term(const SignalOutcome& first) {
  return std::holds_alternative<group_signal_outcome::Sent>(first) ||
         std::holds_alternative<group_signal_outcome::AlreadyExited>(first) ||
         std::holds_alternative<group_signal_outcome::Failed>(first);
}

// Any outcome other than these two makes the shutdown answer false and keep the record, even if
// the direct child is then collected.
bool is_certain_kill(const SignalOutcome& forced) {
  return std::holds_alternative<group_signal_outcome::Sent>(forced) ||
         std::holds_alternative<group_signal_outcome::AlreadyExited>(forced);
}

// The reap's answer is dropped because the callers have already settled on false; the child is
// still ended so that it does not outlive the failed shutdown.
boost::asio::awaitable<void> reap_if_present(process::ChildProcess* child, const std::string& label,
                                             OwnedShutdownTimings timings) {
  if (child != nullptr) (void)co_await kill_and_reap_direct_child(*child, label, timings);
}

boost::asio::awaitable<std::optional<process::ChildProcess>> take_child(const ChildSlot& slot) {
  std::optional<process::ChildProcess> child;
  auto held = co_await slot->lock();
  // The swap leaves the slot empty, which tells later takers that the child is gone. Moving out of
  // the optional would not do: a moved-from optional still holds a value. The lock is let go on
  // return, so it is not held during the reap.
  child.swap(*held);
  co_return child;
}

// The child taken out of its slot (or none: someone else took it).
boost::asio::awaitable<bool> reap_taken_child_with_receipt(std::optional<process::ChildProcess>& child,
                                                           const PersistedProcessRecord& registration,
                                                           std::string label, OwnedShutdownTimings timings) {
  // The child stays in the caller's frame and is passed on by reference, so that frame must last
  // until this call has finished.
  if (child) co_return co_await reap_owned_child(*child, std::move(label), &registration, timings);
  // With no child to collect, a group kind still needs its tree proven gone. For another kind
  // nothing is checked here and the answer is true, as the one who took the child also reaps it.
  if (is_process_group_kind(registration.kind)) {
    co_return co_await settle_reaped_child(registration, std::move(label), timings);
  }
  co_return true;
}

boost::asio::awaitable<bool> detached_process_tree_cleanup(ChildSlot slot,
                                                           std::shared_ptr<const PersistedProcessRecord> registration,
                                                           std::shared_ptr<const ProcessJob> job, std::string label,
                                                           OwnedShutdownTimings timings) {
  // Taken before the tree is ended: this end is the clean-up's. The exit
  // monitor, which the end wakes at once, then finds the slot empty instead
  // of reporting an unexpected exit.
  auto child = co_await take_child(slot);
  auto end_job = [job] { return terminate_process_job(*job); };
  auto ended = co_await on_blocking_pool(std::move(end_job));
  // The job could not be proven ended, so the record must survive. Passing no registration to the
  // reap sends it down the direct path, which kills and collects the child without touching the
  // record.
  if (!ended.has_value()) {
    QZ_LOG_WARN(kAgentsTarget, "[{}] process-tree termination could not be proved; retaining receipt for PID {}: {}",
                label, registration->child.pid, ended.error());
    if (child) (void)co_await reap_owned_child(*child, label, nullptr);
    co_return false;
  }
  co_return co_await reap_taken_child_with_receipt(child, *registration, std::move(label), timings);
}

}  // namespace

boost::asio::awaitable<Result<void, std::string>> end_process_job(std::shared_ptr<const ProcessJob> job) {
  auto terminate = [job = std::move(job)] { return terminate_process_job(*job); };
  // Calls the pool directly instead of through on_blocking_pool, which would panic where this
  // function has to return the pool's failure as text.
  auto ended = co_await rt::run_blocking(std::move(terminate));
  if (!ended.has_value()) co_return fail(ended.error().display());
  co_return std::move(*ended);
}

boost::asio::awaitable<bool> kill_and_reap_direct_child(process::ChildProcess& child, std::string label,
                                                        OwnedShutdownTimings timings) {
  // A failed kill is only noted at debug level, since the child may have exited by itself. Whether
  // the wait below collects it decides the answer.
  if (auto killed = child.kill(); !killed.has_value()) {
    QZ_LOG_DEBUG(kAgentsTarget, "[{}] direct child kill returned: {}", label, killed.error().display());
  }
  auto waited = co_await child.wait_for(timings.reap_limit);
  if (!waited.has_value()) {
    QZ_LOG_WARN(kAgentsTarget, "[{}] failed to reap direct child: {}", label, waited.error().display());
    co_return false;
  }
  // The wait has two layers: the outer one holds an error of the wait itself, the inner one is
  // empty when the limit passed with the child still uncollected.
  if (!waited->has_value()) {
    QZ_LOG_ERROR(kAgentsTarget, "[{}] timed out after {} while reaping direct child", label,
                 limit_text(timings.reap_limit));
    co_return false;
  }
  co_return true;
}

namespace {

// shutdown_owned_group, in the record's turn.
boost::asio::awaitable<bool> shutdown_owned_group_in_turn(process::ChildProcess* child, std::string label,
                                                          std::optional<PersistedProcessRecord> registration,
                                                          OwnedShutdownTimings timings) {
  // Without a record, or with a record for a single process, there is no group to prove absent:
  // the child is killed directly and its record retired.
  if (!registration || !is_process_group_kind(registration->kind)) {
    // A null child was reaped elsewhere and counts as collected, so the record can be retired at
    // once.
    const bool reaped = child == nullptr || co_await kill_and_reap_direct_child(*child, label, timings);
    // The record is retired only after the reap, so it never disappears while the child may still
    // run. A failed retirement is logged but does not change the answer, which here speaks for the
    // child alone.
    if (reaped && registration) {
      auto retire = [record = *registration] { return retire_owned_process_record(record); };
      auto retired = co_await on_blocking_pool(std::move(retire));
      if (!retired.has_value()) {
        QZ_LOG_WARN(kAgentsTarget, "[{}] reaped PID {} but could not release process registration: {}", label,
                    registration->child.pid, retired.error().display());
      }
    }
    co_return reaped;
  }

  const PersistedProcessRecord record = *registration;
  const std::uint32_t pid = record.child.pid;
  // This step sends TERM and yields a permit that carries the claim on the record, the outcome of
  // that first signal and the deadline of the grace period. The later steps work through this
  // permit.
  auto terminate = [record, grace = timings.grace] { return terminate_owned_process(record, grace); };
  auto permit = co_await on_blocking_pool(std::move(terminate));
  if (!permit.has_value()) {
    QZ_LOG_WARN(kAgentsTarget, "[{}] could not authorize owned group {} shutdown: {}; registration retained", label,
                pid, permit.error().display());
    co_await reap_if_present(child, label, timings);
    co_return false;
  }
  // Without a verified TERM the group is not signalled again. Only the direct child, which this
  // process holds itself, is still killed and collected.
  if (!is_verified_term(permit->first_outcome)) {
    QZ_LOG_WARN(kAgentsTarget, "[{}] owned group {} could not be verified for TERM ({}); registration retained", label,
                pid, debug_form(permit->first_outcome));
    // Dropped before the reap, which may last up to reap_limit, so the claim is not held through
    // that wait.
    permit = fail(ProcessOwnershipError{});  // releases the claim
    co_await reap_if_present(child, label, timings);
    co_return false;
  }

  // The whole pause, also when the leader has gone already: what is left of
  // its tree gets that long to end on TERM before the kill.
  co_await pause_for(timings.pause_before_kill);

  // Each step holds the permit only while it runs: the claim the permit
  // carries must be gone once it is reset, or the re-checks below, which take
  // the claim themselves, would find it busy until this shutdown returns.
  auto shared_permit = std::make_shared<OwnershipPermit>(std::move(*permit));
  auto force_step = [](std::shared_ptr<OwnershipPermit> held) {
    return [held = std::move(held)] { return force_owned_process(*held); };
  };
  auto forced = co_await on_blocking_pool(force_step(shared_permit));
  // A pause shorter than the grace: the tree gets the rest of the grace
  // before the kill.
  if (forced.has_value() && std::holds_alternative<group_signal_outcome::GracePeriodActive>(*forced)) {
    // Measured against the permit's deadline, not the configured pause: with a grace of 500 ms and
    // a pause of 200 ms, about 300 ms are left. Rounding up matters, as a wait cut to whole
    // milliseconds could end just before the deadline and meet the same refusal.
    const auto left = shared_permit->grace_deadline - OwnershipPermit::Clock::now();
    if (left > OwnershipPermit::Clock::duration::zero()) {
      co_await pause_for(std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    // Tried once more and no further. A second GracePeriodActive is not a certain kill, so it ends
    // in the uncertain branch below with the record kept.
    forced = co_await on_blocking_pool(force_step(shared_permit));
  }
  if (!forced.has_value()) {
    QZ_LOG_WARN(kAgentsTarget, "[{}] could not force owned group {} shutdown: {}; registration retained", label, pid,
                forced.error().display());
    shared_permit.reset();
    co_await reap_if_present(child, label, timings);
    co_return false;
  }
  const bool certain = is_certain_kill(*forced);
  // An uncertain kill does not return yet: the direct child is still killed and collected below,
  // and only then is the answer false.
  if (!certain) {
    QZ_LOG_WARN(kAgentsTarget, "[{}] owned group {} KILL remained uncertain ({}); registration retained", label, pid,
                debug_form(*forced));
  }

  // Starts as true so that a null child, reaped elsewhere, does not spoil the answer.
  bool leader_reaped = true;
  if (child != nullptr) {
    if (certain) {
      // After a certain kill there is only the exit to collect. This comes before the proof of
      // absence because an exited child keeps its pid as a zombie until its parent has waited for
      // it.
      auto waited = co_await child->wait_for(timings.reap_limit);
      if (!waited.has_value()) {
        QZ_LOG_WARN(kAgentsTarget, "[{}] failed to reap group leader: {}", label, waited.error().display());
        leader_reaped = false;
      } else if (!waited->has_value()) {
        QZ_LOG_ERROR(kAgentsTarget, "[{}] timed out after {} while reaping group leader", label,
                     limit_text(timings.reap_limit));
        leader_reaped = false;
      }
    } else {
      leader_reaped = co_await kill_and_reap_direct_child(*child, label, timings);
    }
  }
  if (!certain) co_return false;

  // Proof of absence, still under the permit's claim.
  auto prove_absent = [shared_permit] { return release_owned_group(*shared_permit); };
  auto proven = co_await on_blocking_pool(std::move(prove_absent));
  shared_permit.reset();
  if (!proven.has_value()) {
    QZ_LOG_WARN(kAgentsTarget, "[{}] could not prove owned group {} absent: {}; registration retained", label, pid,
                proven.error().display());
    co_return false;
  }
  OwnershipReleaseOutcome status = *proven;
  const auto recheck_start = std::chrono::steady_clock::now();
  // Members of the group may need a moment to vanish after the kill. With the default timings this
  // allows at most about 100 re-checks, 20 ms apart within 2 s, and fewer as each check takes time
  // itself. They go by the record, as the permit is already gone.
  while (status == OwnershipReleaseOutcome::kStillRunning &&
         std::chrono::steady_clock::now() - recheck_start < timings.recheck_window) {
    co_await pause_for(timings.recheck_interval);
    auto recheck = [record] { return retire_owned_process_record(record); };
    auto rechecked = co_await on_blocking_pool(std::move(recheck));
    if (!rechecked.has_value()) {
      QZ_LOG_WARN(kAgentsTarget, "[{}] could not re-check owned group {} absence: {}; registration retained", label,
                  pid, rechecked.error().display());
      co_return false;
    }
    status = *rechecked;
  }
  if (status == OwnershipReleaseOutcome::kStillRunning) {
    QZ_LOG_WARN(kAgentsTarget, "[{}] owned group {} survived TERM/KILL; registration retained", label, pid);
    co_return false;
  }
  // The group is gone by now, yet the answer is still false if the leader's exit could not be
  // collected.
  co_return leader_reaped;
}

}  // namespace

boost::asio::awaitable<RecordEndTurn> RecordEndTurn::take(const std::string& record_id) {
  // The id is held by reference while waiting for the turn, so callers pass the one in their own
  // copy of the record.
  co_return RecordEndTurn(co_await turns().lock(record_id));
}

RecordEndTurn::~RecordEndTurn() {
  // A moved-from turn has an empty guard and must not unlock: the move constructor empties it
  // explicitly, so the turn is given back exactly once.
  if (!guard_) return;
  // Unlocked before the idle entries are dropped, so that this record's own entry can be among
  // them.
  guard_->unlock();
  turns().forget_idle();
}

sync::KeyedFifoLocks& RecordEndTurn::turns() {
  static auto* table = new sync::KeyedFifoLocks();  // never destroyed: ends may run until the process ends
  return *table;
}

boost::asio::awaitable<bool> shutdown_owned_group(process::ChildProcess* child, std::string label,
                                                  const PersistedProcessRecord* given,
                                                  OwnedShutdownTimings timings) {
  std::optional<PersistedProcessRecord> registration =
      given != nullptr ? std::optional<PersistedProcessRecord>(*given) : std::nullopt;
  // Without a record there is only the child itself to end.
  std::optional<RecordEndTurn> turn;
  // The turn lives in this frame and is given back only after the inner coroutine has finished,
  // re-checks included.
  if (registration) turn.emplace(co_await RecordEndTurn::take(registration->record_id));
  co_return co_await shutdown_owned_group_in_turn(child, std::move(label), std::move(registration), timings);
}

boost::asio::awaitable<bool> reap_owned_child(process::ChildProcess& child, std::string label,
                                              const PersistedProcessRecord* registration,
                                              OwnedShutdownTimings timings) {
  // The group path for a group kind, else the direct reap with retirement.
  co_return co_await shutdown_owned_group(&child, std::move(label), registration, timings);
}

boost::asio::awaitable<bool> settle_reaped_child(const PersistedProcessRecord& given, std::string label,
                                                 OwnedShutdownTimings timings) {
  const PersistedProcessRecord registration = given;
  // Held over both the retirement and a group shutdown that may follow, so no other end of this
  // process can step in between the two.
  const RecordEndTurn turn = co_await RecordEndTurn::take(registration.record_id);
  auto retire = [registration] { return retire_owned_process_record(registration); };
  auto settled = co_await on_blocking_pool(std::move(retire));
  if (!settled.has_value()) {
    QZ_LOG_WARN(kAgentsTarget, "[{}] could not settle registration for PID {}: {}", label, registration.child.pid,
                settled.error().display());
    co_return false;
  }
  // Any outcome but kStillRunning settles the record, and nothing needs a signal.
  if (*settled != OwnershipReleaseOutcome::kStillRunning) co_return true;
  if (is_process_group_kind(registration.kind)) {
    // Enters the inner function because the turn is already held here. Calling
    // shutdown_owned_group would queue for the same record behind this very call and never get its
    // turn.
    co_return co_await shutdown_owned_group_in_turn(nullptr, std::move(label), registration, timings);
  }
  QZ_LOG_WARN(kAgentsTarget, "[{}] PID {} remains live after its direct child was reaped; registration retained", label,
              registration.child.pid);
  co_return false;
}

boost::asio::awaitable<bool> kill_agent_process_tree(process::ChildProcess& child, std::string label,
                                                     const PersistedProcessRecord& given, ProcessJob job,
                                                     OwnedShutdownTimings timings) {
  const PersistedProcessRecord registration = given;
  auto end_job = [job] { return terminate_process_job(job); };
  // The session is ended before the record is dealt with, so the group shutdown that follows
  // normally finds nothing left to kill. An empty job passes at once and leaves all the work to
  // that shutdown.
  auto ended = co_await on_blocking_pool(std::move(end_job));
  // The child is still reaped, but without its record, which stays in place for a later recovery.
  if (!ended.has_value()) {
    QZ_LOG_WARN(kAgentsTarget, "[{}] process-tree termination could not be proved; retaining receipt for PID {}: {}",
                label, registration.child.pid, ended.error());
    (void)co_await reap_owned_child(child, std::move(label), nullptr, timings);
    co_return false;
  }
  co_return co_await reap_owned_child(child, std::move(label), &registration, timings);
}

boost::asio::awaitable<bool> reap_shared_child_with_receipt(ChildSlot slot, const PersistedProcessRecord& given,
                                                            std::string label, OwnedShutdownTimings timings) {
  const PersistedProcessRecord registration = given;
  // Moved into this frame, where it outlives the reap that refers to it.
  auto child = co_await take_child(slot);
  co_return co_await reap_taken_child_with_receipt(child, registration, std::move(label), timings);
}

boost::asio::awaitable<void> reap_shared_child(ChildSlot slot, std::string label) {
  auto child = co_await take_child(slot);
  // An empty slot means another task took the child and reaps it, so there is nothing to do. No
  // record is passed, so none is retired.
  if (child) (void)co_await reap_owned_child(*child, std::move(label), nullptr);
}

DetachedCleanup spawn_detached_cleanup(const boost::asio::any_io_executor& executor, ChildSlot slot,
                                       std::shared_ptr<const PersistedProcessRecord> registration,
                                       std::shared_ptr<const ProcessJob> job, std::string label,
                                       OwnedShutdownTimings timings) {
  // Read before the registration is moved into the task; the handle needs the pid for its failure
  // message. For the same reason the label is copied into the task and moved only afterwards.
  const std::uint32_t pid = registration->child.pid;
  auto task = rt::spawn(executor, detached_process_tree_cleanup(std::move(slot), std::move(registration),
                                                                std::move(job), label, timings));
  return DetachedCleanup{std::move(label), std::move(task), pid};
}

boost::asio::awaitable<bool> await_detached_cleanup(DetachedCleanup cleanup) {
  auto joined = co_await cleanup.task.join();
  // A join error means the task never gave an answer, so nothing is proven; a false from the task
  // itself was already logged where it arose.
  if (!joined.has_value()) {
    QZ_LOG_WARN(kAgentsTarget, "[{}] detached cleanup task for PID {} failed: {}", cleanup.label, cleanup.pid,
                joined.error().display());
    co_return false;
  }
  co_return *joined;
}

}  // namespace qz::agents
