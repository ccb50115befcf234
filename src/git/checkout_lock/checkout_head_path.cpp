#include "git/checkout_lock/checkout_head_path.hpp"

#include <sys/stat.h>

#include <map>
#include <optional>

#include "core/sync/guarded.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace checkout_head_path_detail {

// What identifies the ".git" entry a cached answer was read through.
struct DotGitIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t change_seconds = 0;
  std::int64_t change_nanoseconds = 0;
  friend bool operator==(const DotGitIdentity&, const DotGitIdentity&) = default;
};

struct CachedHead {
  DotGitIdentity dot_git;
  std::filesystem::path head;
};

sync::Guarded<std::map<std::string, CachedHead>>& cache() {
  static auto* table = new sync::Guarded<std::map<std::string, CachedHead>>();
  return *table;
}

std::optional<DotGitIdentity> dot_git_identity(const std::filesystem::path& canonical_checkout) {
  struct stat info {};
  if (::lstat((canonical_checkout / ".git").c_str(), &info) != 0) return std::nullopt;
  // A ".git" folder changes its times with every lock file made in it;
  // only a new folder (a new inode) means another repository. A ".git"
  // file (a linked worktree's pointer) also counts as new when rewritten.
  if (S_ISDIR(info.st_mode)) return DotGitIdentity{.device = info.st_dev, .inode = info.st_ino};
  return DotGitIdentity{.device = info.st_dev,
                        .inode = info.st_ino,
                        .change_seconds = info.st_ctim.tv_sec,
                        .change_nanoseconds = info.st_ctim.tv_nsec};
}

bool head_present(const std::filesystem::path& head) {
  struct stat info {};
  return ::lstat(head.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

}  // namespace checkout_head_path_detail

Result<std::filesystem::path, std::string> locate_checkout_head(const std::filesystem::path& checkout) {
  using namespace checkout_head_path_detail;
  std::error_code error;
  const auto canonical = std::filesystem::canonical(checkout, error);
  const auto identity = error ? std::nullopt : dot_git_identity(canonical);
  if (identity) {
    auto table = cache().lock();
    if (auto found = table->find(canonical.native()); found != table->end()) {
      if (found->second.dot_git == *identity && head_present(found->second.head)) return found->second.head;
      table->erase(found);
    }
  }
  auto located = run_git_text(checkout, {"rev-parse", "--path-format=absolute", "--git-path", "HEAD"});
  if (!located.success || located.stdout_text.empty()) return fail(std::move(located.stderr_text));
  std::filesystem::path head(located.stdout_text);
  // Kept only when the ".git" entry did not change while git looked.
  if (identity && dot_git_identity(canonical) == identity) {
    cache().lock()->insert_or_assign(canonical.native(), CachedHead{.dot_git = *identity, .head = head});
  }
  return head;
}

}  // namespace qz::git
