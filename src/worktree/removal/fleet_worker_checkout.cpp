/*
 * Proves that a worker folder is a linked worktree of the target's repository and returns its
 * registry entry. Both folders are canonicalised and their common Git directories compared, then
 * the worker's checkout root is resolved. When repository facts are at hand, the entry comes from
 * the worktree's own administration folder; otherwise it is searched for in git's worktree
 * listing. The short route can give an entry, a failure or nothing, and the listing decides only
 * after nothing.
 */
#include "worktree/removal/fleet_worker_checkout.hpp"

#include <system_error>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/checkout_location.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "git/worktrees/worktree_list.hpp"
#include "platform/fs/read_file.hpp"
#include "worktree/disk/cleanup_paths.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace fleet_worker_checkout_detail {

constexpr const char* kNotRegistered = "Fleet worker workspace is not a live checkout registered to this repository.";

// A failed read and text that is not UTF-8 both give nothing. Blank text gives an empty string
// instead, which is why the back-link check tests for both.
std::optional<std::string> read_small_trimmed(const std::filesystem::path& path) {
  auto text = fs::read_file(path, {.no_follow = true, .max_bytes = 64 * 1024});
  if (!text.has_value() || !is_valid_utf8(*text)) return std::nullopt;
  return std::string(trim_white_space(*text));
}

// The registry entry of the one checkout, read from its own administration
// folder (what git lists for it: the "gitdir" back-link, HEAD and the lock
// file) instead of listing every worktree of the repository. Nothing when
// the facts do not make that possible; the listing decides then.
std::optional<Result<git::WorktreeListEntry, std::string>> entry_from_own_admin(
    const git::RepositoryFacts& facts, const std::filesystem::path& common, const std::filesystem::path& worker_root) {
  std::error_code ec;
  const auto admin = std::filesystem::canonical(facts.git_dir, ec);
  if (ec) return std::nullopt;
  // In the main checkout the Git directory is the common directory itself. The refusal is certain
  // only if the top level is also the worker root; otherwise the listing decides.
  if (admin == common) {
    if (std::filesystem::canonical(facts.top_level, ec) == worker_root && !ec) {
      return fail(std::string("Fleet merge source must be an isolated worker checkout."));
    }
    return std::nullopt;
  }
  if (admin.parent_path() != common / "worktrees") return std::nullopt;
  const auto back_link = read_small_trimmed(admin / "gitdir");
  if (!back_link || back_link->empty()) return fail(std::string(kNotRegistered));
  std::filesystem::path recorded(*back_link);
  // The back-link names the .git file inside the checkout, so /w/a/.git is recorded as /w/a.
  if (recorded.filename() == ".git") recorded = recorded.parent_path();
  const auto canonical = std::filesystem::canonical(recorded, ec);
  // A checkout moved or deleted without git's knowledge ends here: the recorded path no longer
  // resolves, or it resolves to something other than the worker root.
  if (ec || canonical != worker_root) return fail(std::string(kNotRegistered));
  const auto head_file = read_small_trimmed(admin / "HEAD");
  if (!head_file) return std::nullopt;
  git::WorktreeListEntry entry;
  entry.path = recorded.string();
  entry.head = facts.head;
  constexpr std::string_view kSymbolic = "ref: ";
  // "ref: refs/heads/topic" gives the branch "topic". A detached HEAD holds a bare commit id
  // instead, and the branch then stays unset.
  if (head_file->starts_with(kSymbolic)) {
    std::string_view branch = std::string_view(*head_file).substr(kSymbolic.size());
    constexpr std::string_view kHeads = "refs/heads/";
    if (branch.starts_with(kHeads)) branch.remove_prefix(kHeads.size());
    entry.branch = std::string(branch);
  }
  entry.locked = std::filesystem::exists(std::filesystem::symlink_status(admin / "locked", ec));
  entry.managed = git::is_within_managed_worktree_roots(entry.path);
  return entry;
}

}  // namespace fleet_worker_checkout_detail

Result<git::WorktreeListEntry, std::string> verify_fleet_worker_checkout(const std::filesystem::path& target,
                                                                         const std::filesystem::path& worker) {
  QZ_TRY(auto canonical_target, git::canonicalize_labeled(target, "Fleet target workspace"));
  QZ_TRY(auto canonical_worker, git::canonicalize_labeled(worker, "Fleet worker workspace"));
  QZ_TRY(auto target_common, git::resolve_git_common_dir(canonical_target));
  QZ_TRY(auto worker_common, git::resolve_git_common_dir(canonical_worker));
  if (target_common != worker_common) return fail(std::string("Fleet worker workspace belongs to a different Git repository."));
  if (!is_valid_utf8(canonical_worker.native())) return fail(std::string("Fleet worker workspace path is not valid UTF-8."));
  const auto worker_facts = git::scoped_repository_facts(canonical_worker);
  std::string top;
  if (worker_facts) {
    top = worker_facts->top_level.native();
  } else {
    QZ_TRY(top, git::run_git_checked(canonical_worker, {"rev-parse", "--show-toplevel"}));
  }
  if (!is_valid_utf8(top)) return fail(std::string("Fleet worker checkout root is not valid UTF-8."));
  QZ_TRY(auto worker_root, git::canonicalize_labeled(std::string(trim_white_space(top)), "Fleet worker checkout root"));

  // The short route looks at the worker alone, so the target must first be known to lie in a work
  // tree. Without that, the listing read for the target decides.
  if (worker_facts && git::folder_is_inside_work_tree(canonical_target)) {
    if (auto own = fleet_worker_checkout_detail::entry_from_own_admin(*worker_facts, worker_common, worker_root)) {
      return std::move(*own);
    }
  }
  for (auto& entry : git::read_worktree_list(target)) {
    // A prunable entry is a stale registration and cannot prove a live checkout, even if its path
    // matches.
    if (entry.prunable) continue;
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(entry.path, ec);
    if (ec || canonical != worker_root) continue;
    // The main checkout shares the common directory and so passes the repository comparison above;
    // it has to be refused here.
    if (entry.is_main) return fail(std::string("Fleet merge source must be an isolated worker checkout."));
    entry.prunable = false;
    return entry;
  }
  return fail(std::string(fleet_worker_checkout_detail::kNotRegistered));
}

}  // namespace qz::worktree
