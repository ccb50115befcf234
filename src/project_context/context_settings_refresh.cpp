#include "project_context/context_settings_refresh.hpp"

#include <utility>
#include <vector>

#include "core/runtime/blocking_pool.hpp"
#include "project_context/storage/context_store.hpp"

namespace qz::project_context {

boost::asio::awaitable<void> apply_project_context_settings(ContextManager& manager, bool enabled,
                                                            ScopeStatusPublisher publish,
                                                            std::chrono::milliseconds stop_deadline) {
  auto refresh_guard = co_await manager.refresh_mutex.lock();
  if (manager.cancel.is_cancelled() || enabled) co_return;

  std::vector<ContextBackgroundTask> tasks = std::exchange(*manager.background.lock(), {});
  for (auto& task : tasks) {
    if (task.stop) task.stop->send(true);
  }
  const auto wait_until = std::chrono::steady_clock::now() + stop_deadline;
  for (auto& task : tasks) {
    const auto remaining = wait_until - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
      task.task.abort();
    } else {
      (void)co_await task.task.join_with_deadline(remaining, sync::OnDeadline::kAbort);
    }
  }
  tasks.clear();

  // The scopes stay registered; only their stores are closed. The map is
  // sorted, so the scopes come out in key order.
  std::vector<std::pair<std::string, std::shared_ptr<ContextStore>>> stores;
  {
    auto scopes = manager.scopes.lock();
    for (auto& [key, scope] : *scopes) stores.emplace_back(key, std::move(scope.store));
  }
  for (auto& [key, store] : stores) {
    if (store) {
      // A named local: g++ 12 destroys a lambda made inside co_await twice.
      auto checkpoint = [store] { wal_checkpoint_store(*store); };
      (void)co_await rt::run_blocking(std::move(checkpoint));
      store.reset();
    }
    if (publish) publish(key);
  }
}

}  // namespace qz::project_context
