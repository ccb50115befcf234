#include "worktree/removal/fleet_worker_checkout.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/worktree_list.hpp"
#include "worktree/disk/cleanup_paths.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {

Result<git::WorktreeListEntry, std::string> verify_fleet_worker_checkout(const std::filesystem::path& target,
                                                                         const std::filesystem::path& worker) {
  QZ_TRY(auto canonical_target, canonicalize_labeled(target, "Fleet target workspace"));
  QZ_TRY(auto canonical_worker, canonicalize_labeled(worker, "Fleet worker workspace"));
  QZ_TRY(auto target_common, resolve_git_common_dir(canonical_target));
  QZ_TRY(auto worker_common, resolve_git_common_dir(canonical_worker));
  if (target_common != worker_common) return fail(std::string("Fleet worker workspace belongs to a different Git repository."));
  if (!is_valid_utf8(canonical_worker.native())) return fail(std::string("Fleet worker workspace path is not valid UTF-8."));
  QZ_TRY(auto top, git::run_git_checked(canonical_worker, {"rev-parse", "--show-toplevel"}));
  if (!is_valid_utf8(top)) return fail(std::string("Fleet worker checkout root is not valid UTF-8."));
  QZ_TRY(auto worker_root, canonicalize_labeled(std::string(trim_white_space(top)), "Fleet worker checkout root"));

  for (auto& entry : git::read_worktree_list(target)) {
    if (entry.prunable) continue;
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(entry.path, ec);
    if (ec || canonical != worker_root) continue;
    if (entry.is_main) return fail(std::string("Fleet merge source must be an isolated worker checkout."));
    entry.prunable = false;
    return entry;
  }
  return fail(std::string("Fleet worker workspace is not a live checkout registered to this repository."));
}

}  // namespace qz::worktree
