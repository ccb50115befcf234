/*
 * Settles the checkouts that interrupted removals left in the cleanup staging folder, one entry at
 * a time. An entry no project's git still registers goes straight to the debris quarantine. A
 * registered one is swept as a session checkout under the repository mutex once writer absence is
 * proven, and falls back to the quarantine only if all it lacks is tracked files. Anything
 * doubtful stays in place with a warning.
 */
#include "worktree/gc/interrupted_removals.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "worktree/proof/cleanup_proof.hpp"
#include "worktree/quarantine/debris_quarantine.hpp"
#include "worktree/receipts/workspace_receipts.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/removal_entry_points.hpp"
#include "worktree/removal/safe_removal.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace interrupted_removals_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::git_worktree";

// Collects the whole list before anything is settled, because settling removes entries from this
// same folder. Sorting gives a fixed order, which directory iteration does not promise.
std::vector<std::filesystem::path> staged_entries(const std::filesystem::path& staging) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(staging, ec);
  if (ec) return found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    struct stat info {};
    const auto path = it->path();
    // Only the staging's own names: "cleanup-{uuid}".
    if (!path.filename().string().starts_with("cleanup-")) continue;
    // lstat does not follow links, so a symbolic link to a directory is left out.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && is_valid_utf8(path.native())) {
      found.push_back(path);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The project whose git still registers `entry` as a linked checkout.
std::optional<std::filesystem::path> registering_project(const std::filesystem::path& entry) {
  auto project = linked_checkout_project(entry);
  if (!project) return std::nullopt;
  auto registry = list_worktree_registry(*project);
  // The checkout's own link only claims a project; the project's registry has to confirm it.
  if (!registry || !is_path_registered(*registry, entry)) return std::nullopt;
  return project;
}

// Whether every change git sees in the checkout is a tracked file deleted
// from the working tree: what is left holds nothing HEAD does not.
bool only_deletions(const std::filesystem::path& checkout) {
  // With -z each entry ends in a NUL and paths are not quoted. Listing untracked files explicitly
  // overrides a git configuration that hides them.
  const auto status = git::run_git_raw(checkout, {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  if (!status) return false;
  std::string_view rest = *status;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!entry.empty() && !entry.starts_with(" D ")) return false;
  }
  return true;
}

void move_to_trash(const std::filesystem::path& project, const std::filesystem::path& entry) {
  auto moved = quarantine_worktree_debris(project, entry);
  if (!moved) {
    QZ_LOG_WARN(kLogTarget, "[worktree-gc] kept {}, which an interrupted removal left: {}", entry.string(),
                moved.error());
    return;
  }
  // Prune drops registrations whose checkout folder is gone, so it has to follow the move. The
  // project is empty when the entry names none.
  if (!project.empty()) (void)git::run_git_text(project, {"worktree", "prune"});
}

void settle_entry(const std::filesystem::path& entry, const std::set<std::filesystem::path>& integration_projects) {
  const std::string shown = entry.string();
  const auto project = registering_project(entry);
  if (!project) {
    move_to_trash(linked_checkout_project(entry).value_or(std::filesystem::path()), entry);
    return;
  }
  // Compared in canonical form, so the set must hold canonical paths too.
  if (integration_projects.contains(canonicalize_lenient(*project))) return;
  // Taken before the writer proof and held to the end, so the proof, the sweep and the move to
  // quarantine form one step for other holders of this mutex.
  std::lock_guard repository(git::repository_mutex_for(*project));
  if (auto proven = prove_workspace_writers_absent(entry); !proven) {
    QZ_LOG_WARN(kLogTarget, "[worktree-gc] kept {}, which an interrupted removal left, because writer absence was "
                            "not proven: {}",
                shown, proven.error().display());
    return;
  }
  const auto outcome = sweep_session_checkout(*project, entry);
  if (outcome == WorktreeSweepOutcome::kRemoved) {
    QZ_LOG_INFO(kLogTarget, "[worktree-gc] removed {}, which an interrupted removal left", shown);
    return;
  }
  // A half-deleted checkout can fail the sweep merely because files are missing. It may still go
  // to quarantine, unless the sweep skipped it, a hazard is found, or git sees more than
  // deletions.
  if (outcome != WorktreeSweepOutcome::kSkipped && !cleanup_hazard_reason(entry) && only_deletions(entry)) {
    move_to_trash(*project, entry);
    return;
  }
  QZ_LOG_WARN(kLogTarget, "[worktree-gc] kept {}, which an interrupted removal left ({}); inspect it manually", shown,
              sweep_outcome_debug_name(outcome));
}

}  // namespace interrupted_removals_detail

void settle_interrupted_removals(const std::filesystem::path& root,
                                 const std::set<std::filesystem::path>& integration_projects) {
  namespace detail = interrupted_removals_detail;
  // Entries are independent: one that is kept does not stop those after it, and a later call finds
  // it here again.
  for (const auto& entry : detail::staged_entries(root / kCleanupStagingFolderName)) {
    detail::settle_entry(entry, integration_projects);
  }
}

}  // namespace qz::worktree
