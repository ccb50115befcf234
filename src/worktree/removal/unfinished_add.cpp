#include "worktree/removal/unfinished_add.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/process/directory_users.hpp"
#include "worktree/proof/cleanup_proof.hpp"
#include "worktree/registry/worktree_registry.hpp"

namespace qz::worktree {

namespace unfinished_add_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::git_worktree";

// Why the settling must not touch the checkout now, if it must not.
std::optional<std::string> in_use(const std::filesystem::path& folder) {
  auto users = process::find_directory_users(folder);
  if (!users.has_value()) return "its users could not be listed: " + users.error().display();
  if (users->empty()) return std::nullopt;
  return "process " + std::to_string(users->front().pid) + " still uses " + folder.string();
}

bool only_git_link_inside(const std::filesystem::path& checkout) {
  std::error_code ec;
  std::filesystem::directory_iterator it(checkout, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec || it->path().filename() != ".git") return false;
  }
  return !ec;
}

bool still_registered_locked(const std::filesystem::path& project, const std::filesystem::path& checkout) {
  auto registry = list_worktree_registry(project);
  if (!registry) return true;
  for (const auto& entry : *registry) {
    if (registry_path_key(entry.path) == registry_path_key(checkout)) return entry.locked;
  }
  return false;
}

UnfinishedAddSettlement kept(const std::filesystem::path& checkout, std::string_view reason) {
  QZ_LOG_WARN(kLogTarget, "[worktree-sweep] kept interrupted worktree add {}: {}", checkout.string(), reason);
  return UnfinishedAddSettlement::kKept;
}

// Nothing was checked out yet: the folder holds only the ".git" link.
UnfinishedAddSettlement undo(const std::filesystem::path& project, const std::filesystem::path& checkout,
                             const std::filesystem::path& admin) {
  if (!only_git_link_inside(checkout)) return kept(checkout, "it has no HEAD but holds files");
  if (::unlink((admin / "locked").c_str()) != 0 && errno != ENOENT) {
    return kept(checkout, "its lock could not be released: " + IoError::from_errno(errno).display());
  }
  if (::unlink((checkout / ".git").c_str()) != 0 || ::rmdir(checkout.c_str()) != 0) {
    return kept(checkout, "its folder could not be removed: " + IoError::from_errno(errno).display());
  }
  (void)git::run_git_text(project, {"worktree", "prune", "--expire", "now"});
  auto registry = list_worktree_registry(project);
  if (!registry || is_path_registered(*registry, checkout)) return kept(checkout, "git still lists it after the undo");
  QZ_LOG_INFO(kLogTarget, "[worktree-sweep] undid the interrupted worktree add {}", checkout.string());
  return UnfinishedAddSettlement::kUndone;
}

// More files that differ than a killed checkout leaves half-written (one a
// checkout worker) say that something else changed them: they are left.
constexpr std::size_t kMostCutOffFiles = 64;

// The files the killed checkout was writing when it ended hold a first part
// of their blob and nothing else (git creates a file, then writes it from
// the start). Only such a file is written again from the index; any other
// change stays as it is.
void complete_cut_off_files(const std::filesystem::path& checkout) {
  const auto changed = git::run_git_raw(checkout, {"diff", "--name-only", "-z"});
  if (!changed || changed->empty()) return;
  std::vector<std::string> paths;
  for (std::size_t start = 0; start < changed->size();) {
    const std::size_t end = std::min(changed->find('\0', start), changed->size());
    if (end > start) paths.push_back(changed->substr(start, end - start));
    start = end + 1;
  }
  if (paths.size() > kMostCutOffFiles) return;
  for (const auto& path : paths) {
    const auto blob = git::run_git_raw(checkout, {"cat-file", "blob", ":" + path});
    if (!blob) continue;
    const auto written = fs::read_file(checkout / path, {.no_follow = true, .max_bytes = blob->size()});
    if (!written || written->size() >= blob->size() || blob->compare(0, written->size(), *written) != 0) continue;
    if (git::run_git_checkout_files(checkout, {"checkout-index", "--force", "--", path}, git::kGitReadLimit).success) {
      QZ_LOG_INFO(kLogTarget, "[worktree-sweep] completed {} of the interrupted worktree add {}", path,
                  checkout.string());
    }
  }
}

UnfinishedAddSettlement finish(const std::filesystem::path& project, const std::filesystem::path& checkout) {
  if (auto read = git::run_git_text(checkout, {"read-tree", "HEAD"}); !read.success) {
    return kept(checkout, "its index could not be written: " + read.stderr_text);
  }
  // Without --force an existing file is never overwritten; such a file only
  // makes the command report it, and then shows as a change.
  (void)git::run_git_checkout_files(checkout, {"checkout-index", "--all"}, git::kGitLongLimit);
  complete_cut_off_files(checkout);
  if (auto unlocked = git::run_git_text(project, {"worktree", "unlock", checkout.string()}); !unlocked.success) {
    return kept(checkout, "git refused to unlock it: " + unlocked.stderr_text);
  }
  if (still_registered_locked(project, checkout)) return kept(checkout, "it is still locked");
  // The creation publishes its proof before it lifts the add's lock; this
  // add is ours (its lock and no session), so its checkout gets the proof it
  // missed.
  struct stat proof {};
  auto git_dir = resolve_managed_checkout_git_dir(checkout);
  if (!git_dir) return kept(checkout, git_dir.error());
  if (::lstat((*git_dir / std::string(kCleanupProofTag)).c_str(), &proof) != 0) {
    if (auto published = publish_cleanup_proof(checkout); !published) return kept(checkout, published.error());
  }
  QZ_LOG_INFO(kLogTarget, "[worktree-sweep] finished the interrupted worktree add {}", checkout.string());
  return UnfinishedAddSettlement::kFinished;
}

}  // namespace unfinished_add_detail

bool is_unfinished_worktree_add(const std::filesystem::path& checkout) {
  return linked_checkout_lock_reason(checkout) == kUnfinishedAddLockReason;
}

UnfinishedAddSettlement settle_unfinished_worktree_add(const std::filesystem::path& project,
                                                       const std::filesystem::path& checkout) {
  namespace detail = unfinished_add_detail;
  auto admin = linked_checkout_admin_folder(checkout);
  if (!admin) return detail::kept(checkout, "its administrative folder could not be verified");
  if (linked_checkout_lock_reason(checkout) != kUnfinishedAddLockReason) {
    return detail::kept(checkout, "it is not locked by an add");
  }
  const auto common = git::git_stdout_trimmed(project, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common || registry_path_key(admin->parent_path()) != registry_path_key(std::filesystem::path(*common) / "worktrees")) {
    return detail::kept(checkout, "it belongs to another repository");
  }
  for (const auto& folder : {checkout, *admin}) {
    if (auto busy = detail::in_use(folder)) return detail::kept(checkout, *busy);
  }
  // Nobody holds it (above): the lock of the killed checkout is stale.
  if (::unlink((*admin / "index.lock").c_str()) != 0 && errno != ENOENT) {
    return detail::kept(checkout, "its stale index lock could not be removed: " + IoError::from_errno(errno).display());
  }
  if (!git::git_stdout_trimmed(checkout, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"})) {
    return detail::undo(project, checkout, *admin);
  }
  return detail::finish(project, checkout);
}

}  // namespace qz::worktree
