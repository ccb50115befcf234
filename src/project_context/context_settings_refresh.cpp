/*
 * Applies saved settings to a running manager in one coroutine that holds the refresh mutex to its
 * end. Once the caches are dropped, the enabled switch decides between activating each registered
 * scope and taking the engine down. The way down runs tasks, jobs, memory, then stores, so the
 * tasks have been joined or aborted before the stores they may use are checkpointed.
 */
#include "project_context/context_settings_refresh.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>
#include <vector>

#include "core/runtime/blocking_pool.hpp"
#include "project_context/context_status_updates.hpp"
#include "project_context/scope_activation.hpp"
#include "project_context/store/context_store.hpp"

namespace qz::project_context {

boost::asio::awaitable<void> reconcile_context_settings(std::shared_ptr<ContextManager> manager,
                                                        SettingsHandOff hand_off) {
  auto refresh_guard = co_await manager->refresh_mutex.lock();
  if (hand_off.app) manager->offer_app_handle(*hand_off.app);
  if (hand_off.drop_switch_cache) hand_off.drop_switch_cache();
  manager->reset_context_config_cache();
  if (manager->cancel.is_cancelled()) co_return;

  const auto executor = co_await boost::asio::this_coro::executor;
  // Reading the configuration can block, so it runs on the blocking pool; the captured shared
  // pointer keeps the manager alive meanwhile.
  auto read_enabled = [manager] { return manager->current_context_config().enabled; };
  auto enabled = co_await rt::run_blocking(std::move(read_enabled));
  if (enabled.has_value() && *enabled) {
    for (const auto& entry : manager->list_registry_entries()) {
      (void)activate_scope_engine(manager, entry.scope, executor);
    }
    co_return;
  }

  // Every stop signal goes out before the first wait, so the tasks wind down side by side.
  std::vector<sync::JoinHandle<void>> handles;
  for (auto& task : std::exchange(*manager->background.lock(), {})) {
    if (task.stop) task.stop->send(true);
    handles.push_back(std::move(task.task));
  }
  for (auto& [key, scope_task] : std::exchange(*manager->scope_tasks.lock(), {})) {
    scope_task.stop.cancel();
    handles.push_back(std::move(scope_task.task));
  }
  manager->jobs.clear();
  // One end time serves all tasks: with 250 ms, a first task that takes 200 ms leaves 50 ms for
  // the second, and later ones are aborted at once when nothing remains.
  const auto wait_until = std::chrono::steady_clock::now() + hand_off.stop_deadline;
  for (auto& handle : handles) {
    const auto remaining = wait_until - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
      handle.abort();
    } else {
      (void)co_await handle.join_with_deadline(remaining, sync::OnDeadline::kAbort);
    }
  }
  handles.clear();
  // Drops whatever was queued while the tasks were winding down.
  manager->jobs.clear();
  // The fingerprint memory, the live change states and the provider caches.
  manager->memory.clear();

  // Only the identities are kept: a copied entry would hold its store open.
  std::vector<ContextScope> scopes;
  for (auto& entry : manager->list_registry_entries()) scopes.push_back(std::move(entry.scope));
  for (const auto& scope : scopes) {
    std::shared_ptr<ContextStore> store = manager->take_store_handle(scope.project_key, scope.workspace_key);
    if (store) {
      auto checkpoint = [store] { wal_checkpoint_store(*store); };
      (void)co_await rt::run_blocking(std::move(checkpoint));
      // Let go before the off status is published, so this call no longer holds the store by then.
      store.reset();
    }
    mark_scope_off(*manager, scope, std::nullopt);
  }
}

}  // namespace qz::project_context
