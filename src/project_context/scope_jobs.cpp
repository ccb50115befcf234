#include "project_context/scope_jobs.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "project_context/context_status_updates.hpp"
#include "project_context/provider_pass.hpp"
#include "project_context/scope_activation.hpp"
#include "project_context/store/index_writes.hpp"
#include "project_context/store/observation_journal.hpp"
#include "project_context/store/store_database.hpp"
#include "project_context/store/store_recovery.hpp"
#include "project_context/store/store_retention.hpp"

namespace qz::project_context {

namespace {

constexpr std::chrono::seconds kRebuildHandleWait{10};

boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  boost::system::error_code ignored;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

// Retention, the disk ceiling, then the journal when it has grown past its
// bound; every step best effort.
void prune_scope_store(ContextManager& manager, ContextStore& store) {
  if (auto pruned = prune_store_retention(store, kRetentionDays); !pruned.has_value()) {
    QZ_LOG_DEBUG("quillarbor_lib::project_context::telemetry", "project context retention prune skipped: {}",
                 pruned.error().display());
  }
  const auto disk = enforce_disk_ceiling(store, kStoreDiskCeilingBytes, kRetentionDays);
  manager.metrics.set_disk_ceiling(DiskCeilingReport{
      .ceiling = disk.ceiling_bytes,
      .threshold = disk.threshold_bytes,
      .before = disk.bytes_before,
      .after = disk.bytes_after,
      .pruned = disk.pruned_rows,
      .degraded = disk.degraded,
      .reason = disk.degraded ? std::optional<std::string>("disk_ceiling_exceeded") : std::nullopt});
  if (disk.degraded) {
    manager.metrics.add_counter("disk_ceiling_degraded", 1);
    QZ_LOG_WARN(kManagerLogTarget, "[project-context] store {} still takes {} bytes of its {} byte ceiling",
                store.path(), disk.bytes_after, disk.ceiling_bytes);
  }
  std::error_code error;
  const auto journal = std::filesystem::file_size(store.journal_path(), error);
  if (!error && journal > kJournalCompactionBytes) {
    auto compacted = compact_observation_journal(store.journal_path(), kJournalCompactionBytes);
    if (!compacted.has_value()) {
      QZ_LOG_DEBUG(kManagerLogTarget, "[project-context] journal compaction skipped: {}", compacted.error().display());
    }
  }
}

// The project's other workspaces whose tasks run now.
std::vector<ContextScope> running_project_scopes(ContextManager& manager, const ContextScope& scope) {
  std::vector<ContextScope> others;
  for (auto& entry : manager.list_registry_entries()) {
    if (entry.scope.project_key == scope.project_key && entry.scope.workspace_key != scope.workspace_key) {
      others.push_back(std::move(entry.scope));
    }
  }
  return others;
}

// How a job that failed is booked; none for a job that succeeded.
using JobFailure = std::optional<ProjectContextErrorKind>;

void restart_scope_tasks(const std::shared_ptr<ContextManager>& manager, const std::vector<ContextScope>& scopes,
                         const boost::asio::any_io_executor& executor) {
  for (const auto& scope : scopes) (void)activate_scope_engine(manager, scope, executor);
}

// Takes every registry reference to the project's store, folds its log into
// the file and waits until no one else holds the store (a packet being
// compiled, a tool call), so that renaming the staged file over it loses no
// write. False when that did not happen in time.
boost::asio::awaitable<bool> release_project_store(std::shared_ptr<ContextManager> manager, const ContextScope& scope,
                                                   std::shared_ptr<ContextStore> store,
                                                   const sync::CancellationToken& cancel) {
  (void)manager->take_project_store_handles(scope.project_key);
  bool folded = false;
  for (int attempt = 0; attempt < 20 && !folded; ++attempt) {
    auto checkpoint = [store] { return wal_checkpoint_store(*store); };
    auto done = co_await rt::run_blocking(std::move(checkpoint));
    folded = done.has_value() && *done;
    if (!folded) co_await pause(std::chrono::milliseconds(100));
  }
  store.reset();
  const auto give_up = std::chrono::steady_clock::now() + kRebuildHandleWait;
  while (manager->project_store_in_use(scope.project_key, 0) && std::chrono::steady_clock::now() < give_up &&
         !cancel.is_cancelled()) {
    co_await pause(std::chrono::milliseconds(50));
  }
  if (folded && !manager->project_store_in_use(scope.project_key, 0)) co_return true;
  QZ_LOG_WARN(kManagerLogTarget, "[project-context] rebuild of project {} not activated: its store is still in use",
              scope.project_key);
  co_return false;
}

// A scope without an open store is indexed again from scratch. Otherwise the
// project's other workspaces stop before anything is staged (what they wrote
// meanwhile would be lost with the old file), a fresh store is staged from
// the journal, put in place of the live one once no one holds it, and
// indexed; the other workspaces start again whatever the outcome.
boost::asio::awaitable<JobFailure> rebuild_project_store(std::shared_ptr<ContextManager> manager, ContextScope scope,
                                                         std::string job_id, sync::CancellationToken cancel) {
  auto store = manager->lookup_scope_entry(scope.project_key, scope.workspace_key);
  if (!store) {
    (void)co_await run_full_index_pass(manager, scope, job_id, cancel, JobKind::kRebuild);
    co_return std::nullopt;
  }
  const auto executor = co_await boost::asio::this_coro::executor;
  const auto folder = store->directory();
  const auto others = running_project_scopes(*manager, scope);
  for (const auto& other : others) co_await stop_scope_task(*manager, other.registry_key());

  auto stage = [store] { return import_rebuilt_store(store->directory(), *store); };
  auto staged = co_await rt::run_blocking(std::move(stage));
  if (!staged.has_value() || !staged->has_value()) {
    restart_scope_tasks(manager, others, executor);
    if (!staged.has_value()) {
      mark_storage_failed(*manager, scope, job_id);
      co_return ProjectContextErrorKind::kStorage;
    }
    mark_scope_failed(*manager, scope, job_id, staged->error());
    co_return staged->error().kind();
  }

  bool activated = co_await release_project_store(manager, scope, std::move(store), cancel);
  // What the old store's rows stood for is forgotten with it.
  for (const auto& entry : manager->list_registry_entries()) {
    if (entry.scope.project_key == scope.project_key) {
      manager->memory.forget_index(entry.scope.workspace_key, entry.scope.registry_key());
    }
  }
  if (activated) {
    auto activate = [folder] { return run_rebuild_activation(folder); };
    auto outcome = co_await rt::run_blocking(std::move(activate));
    activated = outcome.has_value() && *outcome;
  }
  if (activated) {
    (void)co_await run_full_index_pass(manager, scope, job_id, cancel, JobKind::kRebuild);
    restart_scope_tasks(manager, others, executor);
    co_return std::nullopt;
  }
  // The live store stays; this scope gets its handle back.
  auto reopen = [manager, scope] { return manager->open_scope_store(scope); };
  (void)co_await rt::run_blocking(std::move(reopen));
  restart_scope_tasks(manager, others, executor);
  mark_storage_failed(*manager, scope, job_id);
  QZ_LOG_DEBUG(kManagerLogTarget, "[project-context] project {}: staged rebuild activation failed", scope.project_key);
  co_return ProjectContextErrorKind::kStorage;
}

boost::asio::awaitable<JobFailure> run_one_job(std::shared_ptr<ContextManager> manager, const ContextScope& scope,
                                         const ContextJob& job, const sync::CancellationToken& cancel) {
  switch (job.kind) {
    case JobKind::kRebuild:
      co_return co_await rebuild_project_store(manager, scope, job.job_id, cancel);
    case JobKind::kPrune: {
      // The scope's open handle only: a prune never opens a store.
      if (auto store = manager->lookup_scope_entry(scope.project_key, scope.workspace_key)) {
        auto prune = [manager, store] { prune_scope_store(*manager, *store); };
        (void)co_await rt::run_blocking(std::move(prune));
      }
      co_return std::nullopt;
    }
    case JobKind::kIncremental:
    case JobKind::kReconcile:
      // Its paths, or the whole workspace when it names none. Problems are
      // reported through the scope's status, not retried.
      (void)co_await run_incremental_pass(manager, scope, job.job_id, job.paths, cancel, job.reason, job.kind);
      // A reconcile compared the whole workspace with the store: the live
      // view can be trusted again.
      if (job.kind == JobKind::kReconcile && !cancel.is_cancelled()) {
        manager->memory.mark_live_complete(scope.workspace_key);
      }
      co_return std::nullopt;
    case JobKind::kBootstrap:
      (void)co_await run_full_index_pass(manager, scope, job.job_id, cancel, job.kind);
      co_return std::nullopt;
  }
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<void> run_scope_jobs(std::shared_ptr<ContextManager> manager, ContextScope scope,
                                            std::vector<ContextJob> jobs, sync::CancellationToken cancel) {
  for (auto& job : jobs) {
    if (job.workspace_key != scope.workspace_key) {
      (void)manager->jobs.push(std::move(job));
      continue;
    }
    // A stopping task gives back the job it was about to run and drops the
    // rest of its batch.
    if (cancel.is_cancelled()) {
      (void)manager->jobs.push(std::move(job));
      break;
    }
    if (!manager->jobs.try_claim_run(job.workspace_key)) {
      (void)manager->jobs.push(std::move(job));
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    JobFailure failure = ProjectContextErrorKind::kPanic;
    try {
      failure = co_await run_one_job(manager, scope, job, cancel);
    } catch (const std::exception& error) {
      QZ_LOG_ERROR(kManagerLogTarget, "[project-context] job {} failed: {}", job.job_id, error.what());
    }
    const auto now = std::chrono::steady_clock::now();
    (void)manager->governor.record_work_sample(now - started, now);
    if (!failure || cancel.is_cancelled()) {
      manager->jobs.finish_run(job.workspace_key);
      continue;
    }
    // The attempt count survives until a success, so each retry waits longer.
    QZ_LOG_DEBUG(kManagerLogTarget, "project context job {} degraded: {}", job_kind_word(job.kind),
                 kind_code(*failure));
    manager->jobs.reschedule_failed(std::move(job), manager->now());
  }
}

}  // namespace qz::project_context
