#pragma once
// The guard every writer of project files and worktrees takes: the worktree
// lifecycle lock (the process's gate, then the lock file shared with other
// instances; waited for without a time limit), then,
// while supervised Git integration is switched on, a check that no active
// supervised merge-integration run owns one of the given repositories.
//
// Supervised integration runs are not recorded by this build yet, so no path
// has an owner: the guard refuses nothing once it holds the lock.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace qz::merge_integration {

// Held while alive; released when the last copy is dropped.
using RepositoryMutationGuard = std::shared_ptr<void>;

// Takes the worktree lifecycle lock alone; "Could not lock worktree
// lifecycle: {error}" or "Worktree lifecycle lock task failed: {failure}".
boost::asio::awaitable<Result<RepositoryMutationGuard, std::string>> take_worktree_lifecycle_lock();

// Whether supervised Git integration is on; by default the settings store's
// narrow reader.
using IntegrationSwitch = std::function<bool()>;
[[nodiscard]] IntegrationSwitch default_integration_switch();

// Refuses, with the owner's message, when supervised integration is on and
// an active integration run owns one of the paths. The caller holds the
// worktree lifecycle lock.
Result<void, std::string> check_repository_mutation(const std::vector<std::string>& repository_paths,
                                                    const IntegrationSwitch& integration_switch =
                                                        default_integration_switch());

boost::asio::awaitable<Result<RepositoryMutationGuard, std::string>> await_repository_mutation_guard(
    std::vector<std::string> repository_paths, IntegrationSwitch integration_switch = default_integration_switch());

}  // namespace qz::merge_integration
