/*
 * Takes a clean-up through a chain of gates: integration proof, registration check,
 * classification, reclaim, quarantine if files are left, and a closing look at path and registry.
 * An error string means that a gate could not be settled; a ProvenCleanup with another outcome
 * than kRemoved means that the checkout was kept. Nothing is touched before the proof and the
 * first registration check have passed, and kRemoved is returned only from the end, after both
 * absences were seen.
 */
#include "sessions/cleanup/proven_worktree_cleanup.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "git/runner/git_wrappers.hpp"
#include "sessions/cleanup/integration_checks.hpp"
#include "sessions/cleanup/isolated_workspace_removal.hpp"
#include "worktree/quarantine/debris_quarantine.hpp"
#include "worktree/removal/removal_entry_points.hpp"

namespace qz::sessions {
namespace proven_worktree_cleanup_detail {

using worktree::WorktreeSweepOutcome;

constexpr std::string_view kCleanupLogTarget = "quillarbor_lib::commands::session";

// Whether anything is at `path` (a link counts as itself); a failure reads as
// the system's text with its code.
Result<bool, std::string> path_exists(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // A missing path can come back as an error code too, so that one code passes and the file type
  // answers. Others, such as EACCES, fail: a path that can't be read must not count as gone.
  if (error && error != std::errc::no_such_file_or_directory) return fail(IoError::from_errno(error.value()).display());
  return status.type() != std::filesystem::file_type::not_found;
}

// The command takes no path: it drops the records of worktrees whose folder is missing, so it
// helps only once the path is gone. A locked worktree keeps its record.
Result<void, std::string> prune_worktrees(const std::filesystem::path& repository) {
  const auto pruned = git::run_git_text(repository, {"worktree", "prune"});
  if (!pruned.success) return fail(pruned.stderr_text);
  return {};
}

Result<void, std::string> prove_integration(const ProvenCleanupRequest& request) {
  auto proof =
      verify_exact_integration(request.repository, request.source_branch, request.base_branch, request.source_commit);
  if (!proof.has_value()) {
    return fail(fmt::format("The exact source/base integration proof failed before cleanup: {} ({})",
                            proof.error().message, proof.error().detail));
  }
  // A proof that ran without failure can still say "not contained". The names and the commit are
  // compared too, so that the answer is known to be about this request.
  if (!proof->contained || proof->source_branch != request.source_branch || proof->base_branch != request.base_branch ||
      proof->source_commit != request.source_commit) {
    return fail(std::string("The exact source commit is not positively proven in the expected base branch."));
  }
  return {};
}

}  // namespace proven_worktree_cleanup_detail

Result<ProvenCleanup, std::string> prove_worktree_cleanup(const HeldRepositoryLock& repository_lock,
                                                          const ProvenCleanupRequest& request) {
  using namespace proven_worktree_cleanup_detail;
  expect_repository_lock_held(repository_lock, request.repository);
  QZ_TRY_VOID(prove_integration(request));

  auto exists = path_exists(request.worktree);
  if (!exists.has_value()) return fail(fmt::format("Couldn't inspect the cleanup worktree path: {}", exists.error()));
  // Asked even when the path is missing, since a stale record can outlive its folder. A path that
  // git ties to another branch ends the clean-up here, before anything is removed.
  QZ_TRY(bool registered, verify_cleanup_path_registration(request.repository, request.worktree, request.source_branch));

  std::optional<std::string> note;
  // With neither path nor record left, control falls through to the closing check, so repeating a
  // finished clean-up gives kRemoved again.
  if (!*exists) {
    if (registered) {
      if (auto pruned = prune_worktrees(request.repository); !pruned.has_value()) {
        return fail(fmt::format("The worktree path is gone, but its stale Git registration could not be pruned: {}",
                                pruned.error()));
      }
    }
  } else {
    // kClean and kDebris both go on to the reclaim. A dangling link exists for path_exists, but
    // the classification follows it, finds nothing and gives kSkipped.
    const CleanupPathClass kind = classify_cleanup_path(request.repository, request.worktree);
    if (kind == CleanupPathClass::kDirty) return ProvenCleanup{WorktreeSweepOutcome::kKeptDirty, std::nullopt};
    if (kind == CleanupPathClass::kSkipped) return ProvenCleanup{WorktreeSweepOutcome::kSkipped, std::nullopt};
    const auto reclaimed =
        worktree::reclaim_worktree_checkout_held(repository_lock, request.repository, request.worktree);
    if (reclaimed != WorktreeSweepOutcome::kRemoved && reclaimed != WorktreeSweepOutcome::kKeptDebris) {
      return ProvenCleanup{reclaimed, std::nullopt};
    }
    if (reclaimed == WorktreeSweepOutcome::kKeptDebris) {
      auto quarantined = worktree::quarantine_worktree_debris(request.repository, request.worktree);
      if (!quarantined.has_value()) {
        QZ_LOG_WARN(kCleanupLogTarget, "[session-cleanup] couldn't quarantine debris {}: {}", request.worktree.string(),
                    quarantined.error());
        // Returned as an outcome and not as a failure: the files are still in place and the text
        // tells why.
        return ProvenCleanup{
            WorktreeSweepOutcome::kKeptDebris,
            fmt::format("Quarantine into the managed .trash area also failed: {}", quarantined.error())};
      }
      note = fmt::format(
          "Leftover files from the interrupted worktree removal were moved to {} and will be cleared automatically "
          "after 7 days.",
          quarantined->string());
      // The earlier answer predates the reclaim, so the registry is read again. The quarantine has
      // moved the folder away, which lets a prune drop the record.
      QZ_TRY(bool still_registered,
             verify_cleanup_path_registration(request.repository, request.worktree, request.source_branch));
      if (still_registered) {
        if (auto pruned = prune_worktrees(request.repository); !pruned.has_value()) {
          return fail(fmt::format("The debris was quarantined, but its stale Git registration could not be pruned: {}",
                                  pruned.error()));
        }
      }
    }
  }

  auto exists_after = path_exists(request.worktree);
  if (!exists_after.has_value()) return fail(fmt::format("Couldn't verify worktree removal: {}", exists_after.error()));
  // Also covers a reclaim that reported kRemoved: a record it left behind is not pruned here but
  // fails with "path exists=false, Git registered=true".
  QZ_TRY(bool registered_after,
         verify_cleanup_path_registration(request.repository, request.worktree, request.source_branch));
  if (*exists_after || registered_after) {
    return fail(fmt::format("Cleanup did not prove exact absence (path exists={}, Git registered={}).", *exists_after,
                            registered_after));
  }
  return ProvenCleanup{WorktreeSweepOutcome::kRemoved, std::move(note)};
}

}  // namespace qz::sessions
