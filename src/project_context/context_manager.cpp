#include "project_context/context_manager.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "project_context/storage/context_store.hpp"

namespace qz::project_context {

namespace {

std::string governor_activity_key(std::string_view name) {
  std::string lowered(name);
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

}  // namespace

void ActivityGovernor::mark_activity(std::string_view name, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  activities_[governor_activity_key(name)] = now;
}

void ActivityGovernor::set_shutdown(bool shutdown) {
  std::lock_guard lock(mutex_);
  shutdown_ = shutdown;
}

bool ActivityGovernor::is_shutdown() const {
  std::lock_guard lock(mutex_);
  return shutdown_;
}

std::optional<ActivityGovernor::Clock::time_point> ActivityGovernor::last_activity(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = activities_.find(governor_activity_key(name));
  if (it == activities_.end()) return std::nullopt;
  return it->second;
}

boost::asio::awaitable<void> shutdown_project_context_manager(ContextManager& manager,
                                                              std::chrono::milliseconds deadline) {
  manager.governor.mark_activity("app_shutdown", ActivityGovernor::Clock::now());
  manager.governor.set_shutdown(true);

  manager.cancel.cancel();

  std::vector<ContextBackgroundTask> tasks = std::exchange(*manager.background.lock(), {});
  for (auto& task : tasks) {
    if (task.stop) task.stop->send(true);
  }

  // The scope table is a std::map, so its stores come out sorted by scope key.
  std::vector<std::shared_ptr<ContextStore>> stores;
  {
    auto table = manager.scopes.lock();
    for (const auto& [key, scope] : *table) {
      if (scope.store) stores.push_back(scope.store);
    }
  }
  for (auto& store : stores) {
    // A checkpoint that panics is reported by the pool and skipped like a failed one.
    // The job is a named local: g++ 12 destroys a lambda created inside the
    // co_await expression twice, releasing the store once too often.
    auto checkpoint = [store] { wal_checkpoint_store(*store); };
    (void)co_await rt::run_blocking(std::move(checkpoint));
  }

  std::map<std::string, ContextScope> scopes = std::exchange(*manager.scopes.lock(), {});
  for (auto& [key, scope] : scopes) scope.cancel.cancel();
  scopes.clear();

  {
    auto link = co_await manager.link.lock();
    std::optional<sync::CancellationToken> link_cancel = std::exchange(*link, std::nullopt);
    if (link_cancel) link_cancel->cancel();
  }

  const auto wait_until = std::chrono::steady_clock::now() + deadline;
  for (auto& task : tasks) {
    auto remaining = wait_until - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
      task.task.abort();
    } else {
      // A task that panicked counts as ended; one still running at its share
      // of the deadline is aborted by the join.
      (void)co_await task.task.join_with_deadline(remaining, sync::OnDeadline::kAbort);
    }
    task.stop.reset();
  }
}

}  // namespace qz::project_context
