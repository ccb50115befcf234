/*
 * Runs one command gate from checks to result. The effect fence is held while a blocking job
 * checks the step, starts the process tree and records its ownership; a shutdown is then published
 * on the shared control, and only after that is the helper released and the fence dropped. The
 * coroutine next races exit, cancel and time-out, collects both output streams, and stops and
 * reaps what is left. Before the final sweep of descendants it takes the worktree lease back, and
 * then it returns either a result or the most important error.
 */
#include "orchestration/gates/command_gate_run.hpp"

#include <fcntl.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <variant>

#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "git/review/review_snapshot.hpp"
#include "orchestration/gates/command_gate_paths.hpp"
#include "orchestration/gates/command_gate_tree.hpp"
#include "orchestration/gates/gate_output_collection.hpp"
#include "orchestration/gates/gate_ownership_retirement.hpp"
#include "orchestration/gates/gate_output_reader.hpp"
#include "platform/dirs/search_path.hpp"

namespace qz::orchestration {
namespace command_gate_run_detail {

using Clock = std::chrono::steady_clock;
using boost::asio::posix::stream_descriptor;

// Upper bound for the wait after the members were signalled again; past it the run reports that
// the helper did not reap.
constexpr std::chrono::milliseconds kReapLimit{2'000};
// How often the output wait looks at the cancel flag.
constexpr std::chrono::milliseconds kOutputSlice{20};

std::uint64_t millis_since(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Flattens two layers of failure: a job that could not run gains the "task failed" prefix, while
// an error the job itself returned passes through unchanged.
template <class T>
Result<T, std::string> joined(Result<Result<T, std::string>, rt::JoinError> job, std::string_view what) {
  if (!job.has_value()) return fail(fmt::format("{} task failed: {}", what, job.error().display()));
  return std::move(*job);
}

// What the blocking spawn step hands back. The tree is shared because later pool jobs hold it too,
// and the record is what retirement needs once the tree is empty.
struct Spawned {
  std::shared_ptr<CommandGateTree> tree;
  agents::PersistedProcessRecord record;
};

// Retires the helper's ownership record once the tree is empty: the record
// may only go when its whole group is proven gone.
Result<void, std::string> retire_ownership(const agents::PersistedProcessRecord& record) {
  const GateOwnershipSettle settle = [&record]() -> Result<agents::OwnershipReleaseOutcome, std::string> {
    auto outcome = agents::retire_owned_process_record(record);
    if (!outcome) return fail(outcome.error().display());
    return *outcome;
  };
  return retire_gate_ownership(record.child.pid, settle);
}

// Kills whatever of the tree is left, proves it empty, retires the record.
Result<void, std::string> stop_surviving_descendants(CommandGateTree& tree,
                                                     const agents::PersistedProcessRecord& record) {
  // A failed stop returns before the record is touched, so the ownership record remains for as
  // long as processes may survive.
  if (auto stopped = tree.terminate(); !stopped) {
    return fail("Cannot stop surviving command gate descendants: " + stopped.error());
  }
  return retire_ownership(record);
}

boost::asio::awaitable<Result<void, std::string>> on_blocking_pool(std::function<Result<void, std::string>()> job,
                                                                   std::string_view what) {
  auto done = co_await rt::run_blocking(std::move(job));
  co_return joined(std::move(done), what);
}

enum class FirstEnd { kCancelled, kExited, kWaitFailed, kTimedOut };

// The exit code can be set only with kExited, and the error text is set only with kWaitFailed.
struct FirstWait {
  FirstEnd end = FirstEnd::kTimedOut;
  std::optional<int> exit_code;
  std::string error;
};

// The race of the cancel flag, the helper's exit report and the time-out,
// judged in that order whenever something woke the wait.
boost::asio::awaitable<FirstWait> wait_for_helper(CommandGateTree& tree, CommandGateControl& control,
                                                  std::chrono::milliseconds timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto deadline = Clock::now() + timeout;
  auto executor = co_await boost::asio::this_coro::executor;
  // The stream descriptor closes what it owns, so it gets a duplicate and the tree keeps its own.
  // If duplication fails, the loop falls back to polling.
  const int watched = ::fcntl(tree.exit_report_fd(), F_DUPFD_CLOEXEC, 0);
  std::optional<stream_descriptor> report;
  if (watched >= 0) report.emplace(executor, watched);
  while (true) {
    // Subscribing comes before reading the flag, so that a cancel arriving between the check and
    // the wait still wakes this round.
    auto cancelled = control.cancel_notifier().subscribe();
    if (control.cancel_requested()) co_return FirstWait{FirstEnd::kCancelled, std::nullopt, {}};
    // A zero limit makes this a look, not a wait, so the executor thread is not blocked.
    auto looked = tree.wait_exit(std::chrono::milliseconds::zero());
    if (!looked) {
      co_return FirstWait{FirstEnd::kWaitFailed, std::nullopt,
                          fmt::format("Cannot wait for command gate PID {}: {}", tree.helper_pid(), looked.error())};
    }
    if (looked->has_value()) co_return FirstWait{FirstEnd::kExited, (*looked)->exit_code, {}};
    // Tested after the exit, so a helper found finished on the wake that also passes the deadline
    // counts as exited here.
    if (Clock::now() >= deadline) co_return FirstWait{FirstEnd::kTimedOut, std::nullopt, {}};
    boost::system::error_code error;
    // A sleep is capped at one hour; with three hours left the loop simply wakes, judges
    // everything again and sleeps on.
    boost::asio::steady_timer timer(executor, std::min<Clock::duration>(deadline - Clock::now(), std::chrono::hours(1)));
    auto due = timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
    auto flagged = cancelled.notified();
    if (report) {
      auto readable =
          report->async_wait(stream_descriptor::wait_read, boost::asio::redirect_error(boost::asio::use_awaitable, error));
      // The first wait to complete cancels the others. Which one won is ignored, because the next
      // round judges the state itself.
      auto first_of = std::move(flagged) || std::move(readable) || std::move(due);
      co_await std::move(first_of);
    } else {
      // No watch of the report: look again every few milliseconds.
      boost::asio::steady_timer poll(executor, std::chrono::milliseconds(5));
      auto next = poll.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
      auto first_of = std::move(flagged) || std::move(next) || std::move(due);
      co_await std::move(first_of);
    }
  }
}

enum class OutputEnd { kCancelled, kCollected, kTimedOut };

// Both readers within the rest of the budget, the cancel flag first.
boost::asio::awaitable<OutputEnd> wait_for_output(GateOutputCollector& collector, CommandGateControl& control,
                                                  Clock::time_point deadline) {
  while (true) {
    if (control.cancel_requested()) co_return OutputEnd::kCancelled;
    // Looked at before the clock, so streams that finished just as the budget ran out still count
    // as collected.
    if (collector.joined()) co_return OutputEnd::kCollected;
    // Each wait is the smaller of the remaining budget and the slice: with 7 ms left it waits 7
    // ms, not 20.
    const auto now = Clock::now();
    if (now >= deadline) co_return OutputEnd::kTimedOut;
    (void)co_await collector.join_within(std::min<Clock::duration>(deadline - now, kOutputSlice));
  }
}

}  // namespace command_gate_run_detail

// Fills the caller's slot by the cheapest route: nothing to do without a fence or with a filled
// slot, then the lease still parked in the fence, and only then a new acquisition, which may
// suspend and may fail.
boost::asio::awaitable<Result<void, std::string>> reacquire_command_gate_worktree_lease(
    CommandGateFence* fence, WorktreeLeaseSlot& slot, const WorktreeLeaseAcquirer& acquire) {
  if (fence == nullptr || slot.has_value()) co_return Result<void, std::string>{};
  if (fence->lease.has_value()) {
    slot.emplace(std::move(*fence->lease));
    // A moved-from optional still reports a value, so without the reset a later call could take
    // the emptied lease for a real one.
    fence->lease.reset();
    co_return Result<void, std::string>{};
  }
  auto lease = co_await acquire();
  if (!lease) co_return fail(std::move(lease).error());
  slot.emplace(std::move(*lease));
  co_return Result<void, std::string>{};
}

// Time-out and cancellation are results, not errors; an error means the run could not be started
// or settled as required. On success the lease slot is filled whenever a fence was given and the
// process was started.
boost::asio::awaitable<Result<OrchestrationCommandGateResult, std::string>> run_command_gate_process(
    const CommandGateRunRequest& request, std::shared_ptr<CommandGateControl> control, CommandGateFence* fence,
    WorktreeLeaseSlot& lease_slot, const CommandGateRunServices& services) {
  using namespace command_gate_run_detail;
  const auto started = Clock::now();
  auto result_of = [&](bool timed_out, bool cancelled, std::optional<int> exit_code, std::string out, std::string err) {
    OrchestrationCommandGateResult result;
    result.execution_id = request.execution_id;
    // A stopped run carries no exit code, which also makes it unsuccessful: a helper that exited
    // with 0 but was timed out yields an empty code, and an empty optional does not equal 0.
    if (!timed_out && !cancelled) result.exit_code = exit_code;
    result.success = result.exit_code == 0;
    result.stdout_text = std::move(out);
    result.stderr_text = std::move(err);
    result.duration_ms = millis_since(started);
    result.timed_out = timed_out;
    result.cancelled = cancelled;
    return result;
  };
  auto unstarted = [&] { return result_of(false, true, std::nullopt, {}, {}); };

  QZ_CO_TRY(const std::string cwd, resolve_command_gate_project_path(request.project_path));
  if (trim_white_space(request.command).empty()) co_return fail(std::string("Command gate command cannot be empty"));
  if (request.timeout_ms == 0) co_return fail(std::string("Command gate timeout must be greater than zero"));
  if (control->cancel_requested()) co_return unstarted();
  const std::chrono::milliseconds timeout{static_cast<std::int64_t>(
      std::min<std::uint64_t>(request.timeout_ms, std::numeric_limits<std::int64_t>::max() / 1'000'000))};

  if (fence != nullptr && !fence->fence_hold && fence->effect_fence) {
    auto held = co_await fence->effect_fence->hold_shared();
    fence->fence_hold.emplace(std::move(held));
  }
  // May be called repeatedly and without a fence. A lease already moved to the slot is unaffected,
  // because only what is still parked in the fence is dropped.
  auto let_go_of_fence = [&] {
    if (fence == nullptr) return;
    fence->lease.reset();
    fence->fence_hold.reset();
  };
  // Waiting for the fence may have suspended for a while, so the flag is read again before any
  // process exists.
  if (control->cancel_requested()) {
    let_go_of_fence();
    co_return unstarted();
  }

  // Checks, spawn, record and exec in one blocking step.
  auto spawn = [&]() -> Result<Spawned, std::string> {
    // Both checks run with the fence held and directly before the start, so a stale step or a
    // changed snapshot stops the gate before a process exists.
    if (fence != nullptr) {
      if (services.check_fence) QZ_TRY_VOID(services.check_fence(fence->step));
      if (fence->snapshot_sha) QZ_TRY_VOID(git::check_command_gate_snapshot(cwd, *fence->snapshot_sha));
    }
    const std::string mark = agents::new_tree_mark();
    auto tree = CommandGateTree::start({.executable = services.helper_executable,
                                        .command_line = request.command,
                                        .cwd = cwd,
                                        .env = platform::environment_with_augmented_path(),
                                        .tree_mark = mark});
    if (!tree) return fail(fmt::format("Cannot start orchestration command gate in '{}': {}", cwd, tree.error()));
    auto shared = std::make_shared<CommandGateTree>(std::move(*tree));
    // Ownership is recorded before exec, so the helper program never runs without a record that
    // can identify it.
    QZ_TRY(auto record, shared->record_ownership(request.execution_id, cwd));
    // Cleanup here is best effort: its own errors are dropped so that the caller sees why exec
    // failed.
    if (auto ran = shared->exec(); !ran) {
      (void)shared->terminate();
      (void)retire_ownership(record);
      return fail(fmt::format("Cannot start orchestration command gate in '{}': {}", cwd, ran.error()));
    }
    return Spawned{std::move(shared), std::move(record)};
  };
  auto spawned_job = co_await rt::run_blocking(std::move(spawn));
  auto spawned = joined(std::move(spawned_job), "Command gate spawn");
  if (!spawned) {
    let_go_of_fence();
    co_return fail(std::move(spawned).error());
  }
  std::shared_ptr<CommandGateTree> tree = std::move(spawned->tree);
  const agents::PersistedProcessRecord record = std::move(spawned->record);
  const pid_t pid = tree->helper_pid();
  // Holds the tree by value, so the tree outlives the pool job that stops it.
  auto settle_tree = [tree, record]() -> Result<void, std::string> {
    return stop_surviving_descendants(*tree, record);
  };

  // The stop cancellation and settlement run; it holds the tree weakly, so
  // a dropped run still ends its tree with its last owner.
  const std::weak_ptr<CommandGateTree> weak_tree = tree;
  // Published before the release, so whoever cancels the gate already has a way to stop it. Of the
  // two callbacks the first signals the members and the second proves the tree empty and retires
  // the record; a tree that is already gone makes the first a plain success.
  auto published = control->publish_shutdown(
      [weak_tree]() -> Result<void, std::string> {
        if (auto live = weak_tree.lock()) live->signal_members();
        return {};
      },
      // Only once the run is gone, whose last owner ended the tree.
      [weak_tree, record]() -> Result<void, std::string> {
        if (auto live = weak_tree.lock()) return stop_surviving_descendants(*live, record);
        return retire_ownership(record);
      });
  // The helper has not been released yet, so the tree is simply taken down. If that fails too,
  // both errors are joined in one text.
  if (!published) {
    let_go_of_fence();
    auto retired = co_await on_blocking_pool(settle_tree, "Command gate shutdown");
    if (!retired) {
      co_return fail(fmt::format("{}; additionally failed to retire exact PID ownership: {}", published.error(),
                                 retired.error()));
    }
    co_return fail(std::move(published).error());
  }

  // With a cancel pending the helper is not released at all, and the shutdown below ends it.
  if (!control->cancel_requested()) {
    if (auto released = tree->release(); !released) {
      // The lease moves to the slot before the fence is let go; the other way round the parked
      // lease would be dropped and a new one needed.
      auto lease = co_await reacquire_command_gate_worktree_lease(fence, lease_slot, services.acquire_lease);
      if (!lease) co_return fail(std::move(lease).error());
      let_go_of_fence();
      auto stopped = co_await on_blocking_pool(settle_tree, "Command gate shutdown");
      if (!stopped) co_return fail(std::move(stopped).error());
      co_return fail(std::move(released).error());
    }
  }
  // Neither the fence nor the lease is held while the command runs, so a long gate does not block
  // others waiting for them.
  let_go_of_fence();

  auto run_shutdown = [&]() -> boost::asio::awaitable<Result<void, std::string>> {
    auto stop = [control] { return control->shut_down_processes(); };
    co_return co_await on_blocking_pool(stop, "Command gate shutdown");
  };
  std::optional<std::string> shutdown_error;
  // Also catches a cancel that arrived while the helper was being released.
  if (control->cancel_requested()) {
    auto stopped = co_await run_shutdown();
    if (!stopped) co_return fail(std::move(stopped).error());
  }

  auto executor = co_await boost::asio::this_coro::executor;
  // Both streams are read from before the wait on; otherwise a command that fills a pipe would
  // block on writing and never exit.
  GateStreamTask out_task = rt::spawn(executor, read_gate_output_capped(tree->take_stdout()));
  GateStreamTask err_task = rt::spawn(executor, read_gate_output_capped(tree->take_stderr()));

  FirstWait first = co_await wait_for_helper(*tree, *control, timeout);
  bool timed_out = first.end == FirstEnd::kTimedOut;
  bool cancelled = first.end == FirstEnd::kCancelled;
  std::optional<std::string> wait_error;
  if (first.end == FirstEnd::kWaitFailed) wait_error = first.error;
  std::optional<int> exit_code = first.exit_code;
  std::optional<GateOutput> output;
  std::optional<std::string> output_error;
  GateOutputCollector collector(out_task, err_task);
  // Sets exactly one of the two, which later tells whether a drain after the stop is still needed.
  auto keep_output = [&](Result<GateOutput, std::string> both) {
    if (both) {
      output = std::move(*both);
    } else {
      output_error = std::move(both).error();
    }
  };

  if (first.end == FirstEnd::kExited) {
    // The budget counts from the run's start: a helper that exits after it
    // ran out is timed out, even when its output is already in.
    const auto budget_end = started + timeout;
    // For example, with a 1000 ms time-out and 300 ms spent before the wait, the wait itself may
    // last until 1300 ms; an exit seen at 1100 ms is therefore timed out here.
    if (Clock::now() >= budget_end) {
      timed_out = true;
    } else {
      // The helper's exit does not end the streams by itself, since a descendant can still hold a
      // pipe open; hence the wait for output has its own deadline and cancel check.
      const OutputEnd collected = co_await wait_for_output(collector, *control, budget_end);
      if (collected == OutputEnd::kCancelled) cancelled = true;
      if (collected == OutputEnd::kTimedOut) timed_out = true;
      if (collected == OutputEnd::kCollected) keep_output(collector.judge());
    }
  }

  std::optional<std::string> reap_error;
  // From here on failures are stored, not returned, so that draining, the lease and the final
  // sweep still take place.
  if (timed_out || cancelled || wait_error || output_error) {
    auto stopped = co_await run_shutdown();
    if (!stopped) shutdown_error = std::move(stopped).error();
    // Needed only when no exit was seen. The members are signalled once more in case the shutdown
    // above failed.
    if (!exit_code && first.end != FirstEnd::kExited) {
      auto reap = [tree]() -> Result<bool, std::string> {
        tree->signal_members();
        auto end = tree->wait_exit(kReapLimit);
        if (!end) return fail(std::move(end).error());
        return end->has_value();
      };
      auto reaped_job = co_await rt::run_blocking(std::move(reap));
      if (!reaped_job.has_value()) {
        reap_error = fmt::format("Cannot reap command gate PID {}: {}", pid, reaped_job.error().display());
      } else if (!reaped_job->has_value()) {
        reap_error = fmt::format("Cannot reap command gate PID {}: {}", pid, reaped_job->error());
      } else if (!**reaped_job) {
        reap_error = fmt::format("Command gate PID {} did not reap after shutdown", pid);
      }
    }
    // Whatever the streams held before the stop is still gathered, so a timed-out or cancelled
    // result can show partial output.
    if (!output && !output_error) {
      auto drained = co_await collect_stopped_gate_output(collector, static_cast<std::uint32_t>(pid));
      keep_output(std::move(drained));
    }
  }

  // The lease comes before the sweep, and without it the run ends in an error and not a result.
  auto lease = co_await reacquire_command_gate_worktree_lease(fence, lease_slot, services.acquire_lease);
  if (!lease) co_return fail(std::move(lease).error());
  // Runs after a normal exit too: a background process the command left behind is stopped before
  // the result is returned.
  auto settled = co_await on_blocking_pool(settle_tree, "Command gate descendant stop");

  // When several steps failed, the first in this order is reported: shutdown, reap, wait, output,
  // and last the sweep.
  if (shutdown_error) co_return fail(std::move(*shutdown_error));
  if (reap_error) co_return fail(std::move(*reap_error));
  if (wait_error) co_return fail(std::move(*wait_error));
  if (output_error) co_return fail(std::move(*output_error));
  if (!settled) co_return fail(std::move(settled).error());
  std::string out_text = output ? decode_gate_output(output->stdout_bytes) : std::string();
  std::string err_text = output ? decode_gate_output(output->stderr_bytes) : std::string();
  co_return result_of(timed_out, cancelled, exit_code, std::move(out_text), std::move(err_text));
}

}  // namespace qz::orchestration
