#pragma once
// The repository lock is not re-entrant, so the clean-up operations that
// need it for their whole run are handed the caller's held guard instead of
// taking it themselves:
//
//   auto repository = git::lock_repository_mutex(project);   // blocking pool
//   auto outcome = detach_worktree_shared_environment(repository, project, workspace, force);

#include <filesystem>
#include <mutex>

namespace qz::sessions {

using HeldRepositoryLock = std::unique_lock<std::mutex>;

// A guard that is not held, or held for another repository's mutex, is a
// programming error (panic). Blocking (asks git for the repository's key).
void expect_repository_lock_held(const HeldRepositoryLock& held, const std::filesystem::path& repository);

}  // namespace qz::sessions
