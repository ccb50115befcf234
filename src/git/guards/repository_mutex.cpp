#include "git/guards/repository_mutex.hpp"

#include <map>
#include <memory>
#include <system_error>

#include "core/sync/guarded.hpp"
#include "git/paths/repository_layout.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

std::string repository_mutex_key(const std::filesystem::path& folder) {
  std::filesystem::path common = folder;
  // A checkout's root keeps its discovered common folder while its ".git"
  // entry stays the same, so a repeated removal or write asks git nothing.
  if (auto layout = discover_work_tree(folder)) {
    common = layout->common_dir;
  } else if (auto printed = git_stdout_trimmed(folder, {"rev-parse", "--git-common-dir"})) {
    const std::filesystem::path path(*printed);
    common = path.is_absolute() ? path : folder / path;
  }
  std::error_code error;
  auto canonical = std::filesystem::canonical(common, error);
  return (error ? common.lexically_normal() : canonical).string();
}

std::mutex& repository_mutex_for(const std::filesystem::path& folder) {
  using Table = sync::Guarded<std::map<std::string, std::unique_ptr<std::mutex>>>;
  // Leaked on purpose: a writer may still hold a mutex while the process exits.
  static Table* const table = new Table();
  const std::string key = repository_mutex_key(folder);
  auto mutexes = table->lock();
  auto& slot = (*mutexes)[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace qz::git
