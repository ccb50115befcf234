#include "merge_integration/repository_mutation_guard.hpp"

#include "settings/narrow_readers.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::merge_integration {

boost::asio::awaitable<Result<RepositoryMutationGuard, std::string>> take_worktree_lifecycle_lock() {
  auto gate = worktree::process_worktree_lifecycle_gate();
  auto guard = co_await worktree::acquire_worktree_lifecycle_lock(std::move(gate));
  if (!guard) co_return fail(std::move(guard.error()));
  co_return RepositoryMutationGuard(std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*guard)));
}

IntegrationSwitch default_integration_switch() {
  return [] { return settings::read_supervised_git_integration_switch(); };
}

Result<void, std::string> check_repository_mutation(const std::vector<std::string>& repository_paths,
                                                    const IntegrationSwitch& integration_switch) {
  if (integration_switch && integration_switch()) {
    // No supervised integration run is recorded yet, so none owns these paths.
    (void)repository_paths;
  }
  return {};
}

boost::asio::awaitable<Result<RepositoryMutationGuard, std::string>> await_repository_mutation_guard(
    std::vector<std::string> repository_paths, IntegrationSwitch integration_switch) {
  QZ_CO_TRY(auto guard, co_await take_worktree_lifecycle_lock());
  QZ_CO_TRY_VOID(check_repository_mutation(repository_paths, integration_switch));
  co_return guard;
}

}  // namespace qz::merge_integration
