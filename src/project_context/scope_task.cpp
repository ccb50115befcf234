/*
 * Turns file changes under one workspace into queued context jobs and runs the jobs that are due.
 * The watcher's handler and the coroutine meet in two places, the bounded channel for changed
 * paths and the flags for lost delivery; the loop drains both at the top of a turn, before it
 * looks at settings or at the governor. Watcher starts, path resolving, config reads and HEAD
 * polls go through the blocking pool, so their lambdas own copies of what they need and hand
 * changed values back as results.
 */
#include "project_context/scope_task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "project_context/provider_pass.hpp"
#include "project_context/refresh_triggers.hpp"
#include "project_context/scope_jobs.hpp"
#include "project_context/workspace/exclusions.hpp"

namespace qz::project_context {

namespace {


// Waits for the first of: `wait` elapsed, a message on the channel, the stop token.
boost::asio::awaitable<void> next_scope_event(WatchChannel& channel, const sync::CancellationToken& stop,
                                              std::chrono::steady_clock::duration wait) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The epoch is read before the queue is checked. A batch sent after this read moves `arrivals`
  // past `seen`, so the wait below ends at once; read the other way round, a batch landing in
  // between would go unnoticed until the timer fired.
  const auto seen = channel.arrivals.epoch();
  // The loop takes one batch per turn, so with three batches queued the next turns start here
  // without waiting.
  if (channel.size() > 0 || stop.is_cancelled()) co_return;
  boost::system::error_code error;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  auto due = timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
  auto stopped = stop.cancelled();
  auto arrived = channel.arrivals.wait_past(seen);
  // The first operand to finish cancels the other two. Which one it was is not reported: the
  // caller checks the stop token and the channel again.
  auto first_of = std::move(due) || std::move(stopped) || std::move(arrived);
  (void)co_await std::move(first_of);
}

// Either a watcher runs, with `failures` at 0 and no `retry_at`, or there is none and `retry_at`
// says when to try again. Code that changes one field must keep the others in step.
struct WatcherSlot {
  std::unique_ptr<watch::TreeWatcher> watcher;
  std::uint32_t failures = 0;
  std::optional<std::chrono::steady_clock::time_point> retry_at;
};

// The handler keeps its own copy of `target`, but the flags in it are the same object the loop
// reads. Blocks, so callers run it on the blocking pool.
Result<std::unique_ptr<watch::TreeWatcher>, std::string> start_workspace_watcher(ContextManager& manager,
                                                                                const ContextScope& scope,
                                                                                const ProjectWatchTarget& target) {
  return manager.start_watcher(scope.workspace_path, watch_exclusions(),
                               [target](const watch::TreeEvent& event) {
                                 handle_project_watch_event(target, to_watch_notification(event));
                               });
}

std::string new_job_id() {
  std::string hex = ids::new_uuid_v4();
  std::erase(hex, '-');
  return "job-" + hex;
}

}  // namespace

// Closed is reported ahead of full, and in both cases the batch is not queued, which the sender
// learns from the outcome. The push comes before `arrivals` advances, so a woken reader finds the
// batch; the mutex is already free by then.
TrySendOutcome WatchChannel::try_send(ChangedPathBatch batch) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return TrySendOutcome::kClosed;
    if (queue_.size() >= capacity_) return TrySendOutcome::kFull;
    queue_.push_back(std::move(batch));
  }
  arrivals.advance();
  return TrySendOutcome::kSent;
}

std::optional<ChangedPathBatch> WatchChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  auto batch = std::move(queue_.front());
  queue_.pop_front();
  return batch;
}

// Batches still queued are dropped and later sends get kClosed. A waiter is not woken, which suits
// the caller: the loop has ended by then.
void WatchChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

std::size_t WatchChannel::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Failures 1 to 6 give 5, 10, 20, 40, 80 and 160 seconds, and 7 or more give 300. Zero is handled
// first because `failures - 1` would wrap around in unsigned arithmetic.
std::chrono::seconds watcher_backoff(std::uint32_t failures) {
  if (failures == 0) return std::chrono::seconds(0);
  if (failures - 1 < 6) return std::chrono::seconds(5LL << (failures - 1));
  return std::chrono::seconds(300);
}

// A changed root is passed on as a removal of its paths, and a lost backend as a failure carrying
// the watcher's message. The return after the switch covers a value outside the enumeration.
WatchNotification to_watch_notification(const watch::TreeEvent& event) {
  using Kind = watch::TreeEvent::Kind;
  switch (event.kind) {
    case Kind::kCreate:
      return WatchEvent{WatchEvent::Kind::kCreate, WatchModifyKind::kAny, event.paths};
    case Kind::kModify:
      return WatchEvent{WatchEvent::Kind::kModify, WatchModifyKind::kData, event.paths};
    case Kind::kRemove:
      return WatchEvent{WatchEvent::Kind::kRemove, WatchModifyKind::kAny, event.paths};
    case Kind::kRootChanged:
      return WatchEvent{WatchEvent::Kind::kRemove, WatchModifyKind::kAny, event.paths};
    case Kind::kOverflow:
      return WatchEvent{WatchEvent::Kind::kOther, WatchModifyKind::kAny, {}};  // no path: a reconcile
    case Kind::kBackendLost:
      return WatchFailure{event.message};
  }
  return WatchFailure{"unknown watcher event"};
}

// The rules are built once here and shared by copies of the returned function.
watch::ExcludedDirectory watch_exclusions() {
  auto rules = std::make_shared<ExclusionRules>();
  return [rules](std::string_view relative) { return rules->classify(relative, true).has_value(); };
}

// The watcher starts before the bootstrap pass, so that changes made while the pass runs wait in
// the channel instead of being missed.
boost::asio::awaitable<void> run_scope_task(std::shared_ptr<ContextManager> manager, ContextScope scope,
                                            sync::CancellationToken stop) {
  auto channel = std::make_shared<WatchChannel>(kWatchChannelCapacity);
  ProjectWatchTarget target{scope.workspace_path, channel, std::make_shared<ProjectWatchFlags>()};
  {
    // If the path cannot be resolved, the root stays as the scope gave it. This has to happen
    // before `start` below copies `target`.
    std::error_code error;
    auto canonical = std::filesystem::canonical(scope.workspace_path, error);
    if (!error) target.root = simplify_verbatim_path(canonical);
  }
  WatcherSlot slot;
  auto start = [manager, scope, target] { return start_workspace_watcher(*manager, scope, target); };
  auto started = co_await rt::run_blocking(std::move(start));
  // The outer result tells whether the pool ran the call, the inner one whether the watcher
  // started.
  if (started.has_value() && started->has_value()) {
    slot.watcher = std::move(*started).value();
    manager->memory.ensure_live_state(scope.workspace_key);
  } else {
    // The bootstrap pass still runs without a watcher. The flag makes the loop queue a reconcile,
    // and the first restart is due after 5 seconds.
    const std::string why = started.has_value() ? started->error() : started.error().display();
    slot.failures = 1;
    slot.retry_at = manager->now() + watcher_backoff(1);
    manager->memory.mark_watch_incomplete(scope.workspace_key);
    target.flags->rescan_needed.store(true);
    QZ_LOG_WARN(kManagerLogTarget, "[project-context] watcher startup degraded for workspace {}: {}", scope.workspace_key, why);
  }

  (void)co_await run_full_index_pass(manager, scope, new_job_id(), stop, JobKind::kBootstrap);

  // These clocks start after the bootstrap pass, so its duration does not count towards the first
  // poll or reconcile.
  auto last_git_poll = manager->now();
  auto last_idle_reconcile = manager->now();
  auto next_maintenance = manager->now() + std::chrono::seconds(120);
  std::optional<std::string> last_head;

  while (!stop.is_cancelled()) {
    const auto wait = manager->governor.deferred_poll_interval(kScopeLoopBase);
    co_await next_scope_event(*channel, stop, wait);
    if (stop.is_cancelled()) break;

    if (auto batch = channel->try_receive()) {
      auto resolve = [root = scope.workspace_path, paths = std::move(batch->paths)] {
        return retain_paths_inside_root(root, paths);
      };
      auto resolved = co_await rt::run_blocking(std::move(resolve));
      // Which paths changed is now unknown, so the job names none and a reconcile covers the whole
      // workspace.
      if (!resolved.has_value() || !resolved->has_value()) {
        manager->memory.mark_watch_incomplete(scope.workspace_key);
        (void)manager->jobs.push(new_context_job(TriggerReason::kIdleReconcile, scope.workspace_key, {}, manager->now()));
      } else {
        auto enqueue = [manager, workspace = scope.workspace_key, kept = std::move(**resolved)]() mutable {
          return enqueue_file_changes(*manager, workspace, 1, std::move(kept));
        };
        (void)co_await rt::run_blocking(std::move(enqueue));
      }
    }
    // `exchange` reads and clears in one step; a separate load and store could wipe out a failure
    // signalled between them.
    if (target.flags->watcher_failed.exchange(false)) {
      slot.watcher.reset();
      // The guard keeps the count from wrapping to 0, which would mean no delay at all.
      if (slot.failures < UINT32_MAX) ++slot.failures;
      slot.retry_at = manager->now() + watcher_backoff(slot.failures);
      QZ_LOG_WARN(kManagerLogTarget, "[project-context] watcher backend lost delivery for workspace {}; retry {} scheduled",
                  scope.workspace_key, slot.failures);
    }
    if (target.flags->rescan_needed.exchange(false)) {
      manager->memory.mark_watch_incomplete(scope.workspace_key);
      (void)manager->jobs.push(new_context_job(TriggerReason::kIdleReconcile, scope.workspace_key, {}, manager->now()));
    }

    auto read_config = [manager] { return manager->current_context_config(); };
    auto config = co_await rt::run_blocking(std::move(read_config));
    // Settings are read anew in each turn that gets here, so switching the feature off also pauses
    // restarts, jobs and polls of a running task.
    if (!config.has_value() || !config->enabled) continue;

    const auto now = manager->now();
    const bool defer = manager->governor.should_defer_background_work(now);
    if (!defer && !slot.watcher && slot.retry_at && now >= *slot.retry_at) {
      auto restart = [manager, scope, target] { return start_workspace_watcher(*manager, scope, target); };
      auto restarted = co_await rt::run_blocking(std::move(restart));
      if (restarted.has_value() && restarted->has_value()) {
        slot.watcher = std::move(*restarted).value();
        slot.failures = 0;
        slot.retry_at.reset();
        QZ_LOG_INFO(kManagerLogTarget, "[project-context] watcher recovered for workspace {}", scope.workspace_key);
      } else {
        // After a failed first start the count goes from 1 to 2 here, so the next try comes 10
        // seconds after `now`. Setting the flag again gets a reconcile queued in the next turn,
        // which makes up for changes nobody watched.
        if (slot.failures < UINT32_MAX) ++slot.failures;
        slot.retry_at = now + watcher_backoff(slot.failures);
        manager->memory.mark_watch_incomplete(scope.workspace_key);
        target.flags->rescan_needed.store(true);
        QZ_LOG_DEBUG(kManagerLogTarget, "[project-context] watcher retry {} degraded for workspace {}: {}", slot.failures,
                     scope.workspace_key,
                     restarted.has_value() ? restarted->error() : restarted.error().display());
      }
    }
    // The poll and reconcile clocks stay as they are, so what falls due meanwhile runs in the
    // first turn that is not deferred.
    if (defer) continue;

    // Asked again because a watcher restart may have taken a while. The due jobs may include other
    // workspaces' jobs, which run_scope_jobs puts back.
    if (!stop.is_cancelled() && !manager->governor.should_defer_background_work(manager->now())) {
      auto due = manager->jobs.take_due(manager->now());
      if (!due.empty()) co_await run_scope_jobs(manager, scope, std::move(due), stop);
    }

    const auto after = manager->now();
    if (after - last_git_poll >= kHeadPollInterval) {
      // Set before the poll, so a poll that fails also waits the full interval.
      last_git_poll = after;
      // Works on a copy of `last_head`; if the pool call fails, the last known value stays.
      auto poll = [manager, scope, last_head]() mutable {
        (void)poll_git_head(*manager, scope, last_head);
        return last_head;
      };
      auto polled = co_await rt::run_blocking(std::move(poll));
      if (polled.has_value()) last_head = std::move(*polled);
    }
    auto periodic = [manager, scope, last_idle_reconcile, next_maintenance, after]() mutable {
      bool reconcile_due = after - last_idle_reconcile >= reconcile_interval(*manager);
      (void)schedule_maintenance(*manager, scope, next_maintenance);
      return std::make_pair(reconcile_due, next_maintenance);
    };
    auto checked = co_await rt::run_blocking(std::move(periodic));
    // When the check itself failed, neither clock moves and the next turn tries again.
    if (checked.has_value()) {
      if (checked->first) {
        last_idle_reconcile = after;
        (void)manager->jobs.push(new_context_job(TriggerReason::kIdleReconcile, scope.workspace_key, {}, after));
      }
      next_maintenance = checked->second;
    }
  }
  // Teardown: the watcher stops first, so no handler writes into a closed channel.
  slot.watcher.reset();
  channel->close();
}

}  // namespace qz::project_context
