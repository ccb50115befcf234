/*
 * Runs one collection pass from the session rows and active integration runs in the database. The
 * checkouts these name are gathered in a GcPass before the first project root is scanned, since
 * the scan treats a checkout that is not in protected_checkouts as rowless. A scan ages out the
 * root's trash, once per root, then hands the unprotected checkouts to a writer check and the
 * automatic removal. Interrupted removals are settled before the scans and start leftovers after
 * them.
 */
#include "worktree/gc/worktree_gc.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/runner/git_wrappers.hpp"
#include "storage/records/merge_integration_owners.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/gc/interrupted_removals.hpp"
#include "worktree/gc/start_leftovers.hpp"
#include "worktree/gc/trash_ageing.hpp"
#include "worktree/quarantine/debris_quarantine.hpp"
#include "worktree/quarantine/managed_roots.hpp"
#include "worktree/receipts/workspace_receipts.hpp"
#include "worktree/removal/removal_entry_points.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {

namespace worktree_gc_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::git_worktree";

// A path that cannot be resolved, for instance because it is gone, is used as given. The protected
// set and the lookups in it both go through this function, so that a link and its target compare
// equal.
std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

bool is_real_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// One rowless checkout: kept while a writer may live, else handed to the
// automatic removal. Whether it was removed.
bool collect_rowless_checkout(const std::filesystem::path& project, const std::filesystem::path& checkout) {
  const std::string shown = checkout.string();
  // Comes before the removal because a process still working in the checkout could write to it
  // while it is deleted.
  if (auto proven = prove_workspace_writers_absent(checkout); !proven) {
    QZ_LOG_WARN(kLogTarget, "[worktree-gc] kept rowless checkout {} because writer absence was not proven: {}", shown,
                proven.error().display());
    return false;
  }
  switch (remove_worktree_automatic(project, checkout, std::nullopt)) {
    case WorktreeSweepOutcome::kRemoved:
      return true;
    case WorktreeSweepOutcome::kKeptDirty:
      QZ_LOG_INFO(kLogTarget, "[worktree-gc] kept {} (unsaved changes)", shown);
      break;
    case WorktreeSweepOutcome::kKeptDebris:
      QZ_LOG_WARN(kLogTarget, "[worktree-gc] kept unverifiable debris {}; inspect it manually", shown);
      break;
    case WorktreeSweepOutcome::kKeptUnmerged:
      QZ_LOG_INFO(kLogTarget, "[worktree-gc] kept {} (branch not merged into base yet)", shown);
      break;
    // These leave no log line here and do not count as reclaimed.
    case WorktreeSweepOutcome::kSkipped:
    case WorktreeSweepOutcome::kShared:
      break;
  }
  return false;
}

struct GcPass {
  std::set<std::filesystem::path> protected_checkouts;
  std::set<std::filesystem::path> seen_roots;
  std::uint32_t reclaimed = 0;
};

void scan_project_root(GcPass& pass, const std::filesystem::path& project, const std::filesystem::path& root,
                       const time::Clock& clock) {
  // The same root can come up for several projects; insert reports true just the first time, so
  // its trash is aged once. This comes before the project's folder is opened, so a root without
  // that folder is still aged.
  if (pass.seen_roots.insert(root).second) age_out_quarantine(root / kQuarantineFolderName, time::unix_millis(clock));
  std::error_code ec;
  std::filesystem::directory_iterator it(root / project_worktree_key(project), ec);
  if (ec) return;
  // Paths are collected first and removed afterwards, because deleting entries while the iterator
  // walks the same folder leaves open what it returns next.
  std::vector<std::filesystem::path> candidates;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto path = it->path();
    if (path.filename() == kQuarantineFolderName || !is_real_directory(path) || !is_valid_utf8(path.native())) continue;
    candidates.push_back(path);
  }
  for (const auto& candidate : candidates) {
    if (pass.protected_checkouts.contains(canonical_or_given(candidate))) continue;
    if (collect_rowless_checkout(project, candidate)) ++pass.reclaimed;
  }
}

}  // namespace worktree_gc_detail

void run_worktree_gc(storage::Database& database, const time::Clock& clock) {
  namespace detail = worktree_gc_detail;
  auto rows = storage::list_session_rows(database);
  if (!rows) {
    QZ_LOG_WARN(detail::kLogTarget, "[worktree-gc] could not list sessions: {}", rows.error().display());
    return;
  }
  // Both reads must succeed before anything is touched: with one list missing, checkouts that a
  // row or run names would go unprotected.
  auto runs = storage::list_active_merge_integration_checkouts(database);
  if (!runs) {
    QZ_LOG_WARN(detail::kLogTarget, "[worktree-gc] skipped because active integration ownership could not be read: {}",
                runs.error().display());
    return;
  }
  detail::GcPass pass;
  std::set<std::filesystem::path> integration_projects;
  for (const auto& run : *runs) {
    integration_projects.insert(detail::canonical_or_given(run.project_path));
    pass.protected_checkouts.insert(detail::canonical_or_given(run.source_worktree_path));
  }
  // What removals killed after their checkout was moved aside left, first:
  // the managed roots are the same for every project.
  for (const auto& root : managed_worktree_roots({})) settle_interrupted_removals(root, integration_projects);

  // The pointers lead into rows, which must stay alive and unchanged as long as sessions is used.
  std::vector<const storage::PersistedSession*> sessions;
  for (const auto& row : *rows) {
    if (row.isolation == "worktree") sessions.push_back(&row);
  }

  std::set<std::string> pruned;
  for (const auto* session : sessions) {
    if (integration_projects.contains(detail::canonical_or_given(session->project_path))) continue;
    // Sessions with the same project path share one prune. The lock below ends with each turn of
    // the loop, so no two repository mutexes are held together.
    if (!pruned.insert(session->project_path).second) continue;
    std::lock_guard repository(git::repository_mutex_for(session->project_path));
    (void)git::run_git_text(session->project_path, {"worktree", "prune"});
  }

  std::map<std::string, std::filesystem::path> projects;
  for (const auto* session : sessions) {
    if (session->worktree_path) {
      QZ_LOG_INFO(detail::kLogTarget,
                  "[worktree-gc] kept {} (durable session checkout; explicit low-disk confirmation required)",
                  *session->worktree_path);
      pass.protected_checkouts.insert(detail::canonical_or_given(*session->worktree_path));
    }
    // A session without a checkout still adds its project, so rowless checkouts there are found.
    // Grouping by key, the folder name below a root, keeps a project with several sessions from
    // being scanned for each of them.
    projects.try_emplace(project_worktree_key(session->project_path), session->project_path);
  }

  for (const auto& [key, project] : projects) {
    for (const auto& root : managed_worktree_roots(project)) detail::scan_project_root(pass, project, root, clock);
  }
  if (pass.reclaimed > 0) {
    QZ_LOG_INFO(detail::kLogTarget, "[worktree-gc] reclaimed {} stale worktree(s)", pass.reclaimed);
  }
  (void)sweep_start_leftovers(*rows, integration_projects);
}

}  // namespace qz::worktree
