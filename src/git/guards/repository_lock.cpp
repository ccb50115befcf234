/*
 * Finds the folder's repository mutex and returns it locked, waiting while another thread holds
 * it.
 */
#include "git/guards/repository_lock.hpp"

#include "git/guards/repository_mutex.hpp"

namespace qz::git {

std::unique_lock<std::mutex> lock_repository_mutex(const std::filesystem::path& folder) {
  return std::unique_lock<std::mutex>(repository_mutex_for(folder));
}

}  // namespace qz::git
