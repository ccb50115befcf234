#include "merge_integration/repository_mutation_guard.hpp"

#include "core/sync/async_mutex.hpp"
#include "settings/narrow_readers.hpp"

namespace qz::merge_integration {
namespace {

sync::AsyncMutex& worktree_lifecycle_mutex() {
  static auto* mutex = new sync::AsyncMutex;  // lives as long as the process
  return *mutex;
}

}  // namespace

boost::asio::awaitable<RepositoryMutationGuard> take_worktree_lifecycle_lock() {
  auto held = std::make_shared<sync::AsyncMutex::Guard>(co_await worktree_lifecycle_mutex().lock());
  co_return RepositoryMutationGuard(std::move(held));
}

IntegrationSwitch default_integration_switch() {
  return [] { return settings::read_supervised_git_integration_switch(); };
}

boost::asio::awaitable<Result<RepositoryMutationGuard, std::string>> await_repository_mutation_guard(
    std::vector<std::string> repository_paths, IntegrationSwitch integration_switch) {
  auto guard = co_await take_worktree_lifecycle_lock();
  if (integration_switch && integration_switch()) {
    // No supervised integration run is recorded yet, so none owns these paths.
    (void)repository_paths;
  }
  co_return guard;
}

}  // namespace qz::merge_integration
