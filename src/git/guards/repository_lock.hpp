#pragma once
// Serialises this process's work on one repository: the held in-process
// mutex of the repository's git common folder (`repository_mutex_for`), so
// a main checkout and its linked worktrees wait for each other while other
// repositories do not. Blocking (runs git, then waits for the mutex): call
// from the blocking pool and hold the guard for the whole operation.

#include <filesystem>
#include <mutex>

namespace qz::git {

[[nodiscard]] std::unique_lock<std::mutex> lock_repository_mutex(const std::filesystem::path& folder);

}  // namespace qz::git
