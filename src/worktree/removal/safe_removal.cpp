/*
 * Removes a registered checkout in two stages: git first moves it to a fresh name in a staging
 * folder below its managed root, and the tree is deleted only if the checks still hold there.
 * quarantine_and_remove_checkout records branch, head and directory identity and makes the move,
 * then remove_staged_checkout checks again and deletes. A failed check leads to
 * restore_quarantined_checkout, which tries to move the checkout back. The recorded device and
 * inode tie the steps together, since they recognise the directory under either name. Nothing here
 * takes a lock, so callers must already hold one.
 */
#include "worktree/removal/safe_removal.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <variant>

#include "core/ids/ids.hpp"
#include "core/io_error.hpp"
#include "core/kill_point/kill_point.hpp"
#include "core/log/log.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/runner/repository_programs.hpp"
#include "worktree/quarantine/debris_quarantine.hpp"
#include "worktree/quarantine/managed_roots.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/checkout_link_walk.hpp"
#include "worktree/removal/checkout_relocation.hpp"
#include "worktree/removal/fleet_worker_checkout.hpp"

namespace qz::worktree {

namespace safe_removal_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::git_worktree";

// kUnreadable is kept apart from kAbsent because a failed lstat, say for lack of permission, does
// not prove that a name is free.
enum class PathState : std::uint8_t { kPresent, kAbsent, kUnreadable };

// lstat does not follow links, so even a dangling link counts as present. On failure errno is left
// as lstat set it, and callers use it in their messages.
PathState path_state(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return PathState::kPresent;
  return errno == ENOENT || errno == ENOTDIR ? PathState::kAbsent : PathState::kUnreadable;
}

git::GitTextOutput run_long_git(const std::filesystem::path& project, const git::GitArgs& args) {
  return git::run_git_text_with_limit(project, args, git::kGitLongLimit);
}

std::size_t component_count(const std::filesystem::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

// Compares whole components, not characters: /w/ab is not inside /w/a. Nor is /w/a inside itself,
// because the path must have a component left once the root's are used up.
bool strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

struct StagingTarget {
  std::filesystem::path staging;
  CleanupRootIdentity staging_identity;
  std::filesystem::path target;
};

// The deepest managed root holding the checkout (the last listed among
// equals), its staging folder and a free "cleanup-{uuid}" name in it.
Result<StagingTarget, std::string> prepare_staging_target(const std::filesystem::path& project,
                                                          const std::filesystem::path& checkout) {
  std::error_code ec;
  const auto canonical_checkout = std::filesystem::canonical(checkout, ec);
  if (ec) return fail(fmt::format("Could not resolve checkout before quarantine {}: {}", checkout.string(), ec.message()));
  std::optional<std::filesystem::path> chosen;
  for (const auto& root : managed_worktree_roots(project)) {
    const auto canonical_root = std::filesystem::canonical(root, ec);
    // A root that does not resolve is passed over rather than reported, so one missing root does
    // not block a checkout held by another.
    if (ec || !strictly_inside(canonical_checkout, canonical_root)) continue;
    // Every candidate is an ancestor of the same path, so more components means deeper. For
    // /w/a/b/c the root /w/a has 3, counting the leading slash, and loses to /w/a/b with 4.
    if (!chosen || component_count(canonical_root) >= component_count(*chosen)) chosen = canonical_root;
  }
  if (!chosen) {
    return fail(fmt::format("Checkout is not below a resolvable managed worktree root: {}", canonical_checkout.string()));
  }
  const auto staging = *chosen / kCleanupStagingFolderName;
  // EEXIST is the normal case once an earlier removal has made the folder. mkdir also reports it
  // for a file or a link of that name, which the identity read below refuses.
  if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("Could not create cleanup quarantine {}: {}", staging.string(),
                            IoError::from_errno(errno).display()));
  }
  QZ_TRY(auto staging_identity, cleanup_root_identity(staging));
  const auto canonical_staging = std::filesystem::canonical(staging, ec);
  if (ec) return fail(fmt::format("Could not resolve cleanup quarantine {}: {}", staging.string(), ec.message()));
  // The resolved staging folder must sit directly in the chosen root; otherwise the move would
  // carry the checkout out of it.
  if (canonical_staging.parent_path() != *chosen) {
    return fail(fmt::format("Cleanup quarantine escaped its managed root: {}", canonical_staging.string()));
  }
  // Only an occupied name leads to another try with a new UUID, up to 16 in all. A name that
  // cannot be inspected ends the search with an error.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto target = canonical_staging / ("cleanup-" + ids::new_uuid_v4());
    switch (path_state(target)) {
      case PathState::kAbsent:
        return StagingTarget{.staging = canonical_staging, .staging_identity = staging_identity, .target = std::move(target)};
      case PathState::kUnreadable:
        return fail(fmt::format("Could not inspect cleanup quarantine target {}: {}", target.string(),
                                IoError::from_errno(errno).display()));
      case PathState::kPresent:
        break;
    }
  }
  return fail(std::string("Could not allocate a unique cleanup quarantine target."));
}

// A failed restore is logged with the place where the checkout was staged, and the outcome the
// caller returns stays the same.
void rollback_after_failed_check(const std::filesystem::path& project, const std::filesystem::path& target,
                                 const std::filesystem::path& checkout, const CleanupRootIdentity& identity,
                                 std::string_view reason) {
  auto restored = restore_quarantined_checkout(project, target, checkout, identity);
  if (!restored) {
    QZ_LOG_ERROR(kLogTarget, "[worktree-sweep] {} failed revalidation ({}) and could not be restored from {}: {}",
                 checkout.string(), reason, target.string(), restored.error());
  }
}

// An identity that cannot be read counts as a mismatch, so an unclear state never leads to
// deletion.
bool identity_is(const std::filesystem::path& path, const CleanupRootIdentity& expected) {
  auto identity = cleanup_root_identity(path);
  return identity.has_value() && *identity == expected;
}

// The checks and the deletion once git has moved the checkout to `target`.
WorktreeSweepOutcome remove_staged_checkout(const std::filesystem::path& project, const std::filesystem::path& checkout,
                                            const ExpectedCheckoutIdentity& expected,
                                            const CleanupRootIdentity& identity, const StagingTarget& staged,
                                            const std::optional<BranchExpectation>& branch_expectation,
                                            WorktreeCleanupMode mode) {
  const auto& target = staged.target;
  // Refusals before the deletion has succeeded go through here, so a move back is attempted before
  // the outcome is returned. Revalidation passes its own verdict, which lets kKeptDirty reach the
  // caller instead of the default debris.
  auto keep = [&](std::string_view reason, WorktreeSweepOutcome outcome = WorktreeSweepOutcome::kKeptDebris) {
    rollback_after_failed_check(project, target, checkout, identity, reason);
    return outcome;
  };
  // An unreadable old path is refused too, as it does not prove the move complete. If something
  // does exist there, the rollback declines to overwrite it and the checkout stays in staging,
  // with an error logged.
  if (path_state(checkout) != PathState::kAbsent) return keep("original path still exists");
  if (!identity_is(target, identity) || !identity_is(target.parent_path(), staged.staging_identity)) {
    return keep("filesystem identity changed after quarantine rename");
  }
  auto revalidated = revalidate_checkout_for_removal(project, target, expected, branch_expectation, mode);
  if (auto* verdict = std::get_if<WorktreeSweepOutcome>(&revalidated)) return keep("Git/content proof changed", *verdict);
  const auto& workspace = std::get<std::filesystem::path>(revalidated);
  if (auto walked = walk_checkout_for_unowned_links(project, target, workspace, target); !walked) {
    return keep(walked.error());
  }
  // Asked again because the revalidation and the link walk take time, in which the path could have
  // come to name another directory.
  if (!identity_is(target, identity)) return keep("filesystem identity changed before root deletion");
  if (auto removed = remove_tree_with_identity(target, identity); !removed) {
    // After a partial deletion the rollback can move back only what is left of the tree; entries
    // already unlinked are gone.
    return keep(fmt::format("whole-root deletion failed: {}", removed.error()));
  }
  // The deletion has reported success, so there is no checkout to move back. A name still present
  // or unreadable only prevents the answer kRemoved.
  if (path_state(target) != PathState::kAbsent) return WorktreeSweepOutcome::kKeptDebris;
  // Git still has the worktree registered at the staged path, whose folder is now gone. "--expire
  // now" drops even so recent an entry.
  auto pruned = run_long_git(project, {"worktree", "prune", "--expire", "now"});
  // Only a warning, because the files are gone and leftover administration does not make the
  // checkout a kept one.
  if (!pruned.success) {
    QZ_LOG_WARN(kLogTarget,
                "[worktree-sweep] checkout removed but stale Git administration for {} could not be pruned: {}",
                checkout.string(), pruned.stderr_text);
  }
  // Takes the original path, since it is that folder's parent which the move may have left empty.
  remove_empty_managed_parent(checkout);
  return WorktreeSweepOutcome::kRemoved;
}

}  // namespace safe_removal_detail

Result<void, std::string> restore_quarantined_checkout(const std::filesystem::path& project,
                                                       const std::filesystem::path& target,
                                                       const std::filesystem::path& checkout,
                                                       const CleanupRootIdentity& expected) {
  namespace detail = safe_removal_detail;
  QZ_TRY(auto staged, cleanup_root_identity(target));
  // Checked before anything moves, so that a rollback cannot put some other directory at the
  // checkout's path.
  if (staged != expected) return fail(fmt::format("Quarantined checkout identity changed at {}", target.string()));
  // Refuses only a path seen to exist. An unreadable one goes on to the move, and the identity
  // check after it decides.
  if (detail::path_state(checkout) == detail::PathState::kPresent) {
    return fail(fmt::format("Original checkout path was recreated before rollback: {}", checkout.string()));
  }
  if (auto moved = relocate_linked_checkout(project, target, checkout); !moved) {
    return fail(fmt::format("Git could not restore the quarantined checkout: {}", moved.error()));
  }
  QZ_TRY(auto restored, cleanup_root_identity(checkout));
  // Git's success is not taken as proof. A rename within one file system keeps device and inode,
  // so the directory must show the same pair at its old path.
  if (restored != expected) return fail(std::string("Restored checkout has the wrong filesystem identity."));
  switch (detail::path_state(target)) {
    case detail::PathState::kAbsent:
      return {};
    case detail::PathState::kPresent:
      return fail(std::string("Quarantine path still exists after rollback."));
    case detail::PathState::kUnreadable:
      break;
  }
  // Reached only for kUnreadable. The message uses the errno that lstat left in path_state, so no
  // call that could change it may come between.
  return fail(fmt::format("Could not verify quarantine removal after rollback: {}", IoError::from_errno(errno).display()));
}

WorktreeSweepOutcome quarantine_and_remove_checkout(const std::filesystem::path& project,
                                                    const std::filesystem::path& checkout,
                                                    const std::optional<BranchExpectation>& branch_expectation,
                                                    WorktreeCleanupMode mode) {
  namespace detail = safe_removal_detail;
  git::RepositoryFactsScope facts;
  auto entry = verify_fleet_worker_checkout(project, checkout);
  if (!entry || entry->is_main || !entry->managed) return WorktreeSweepOutcome::kKeptDebris;
  // The verification also accepts a folder below the checkout root and answers with the root's
  // entry. For /w/a/src the entry's path is /w/a, so the keys differ and nothing is moved.
  if (registry_path_key(entry->path) != registry_path_key(checkout)) return WorktreeSweepOutcome::kKeptDebris;
  const ExpectedCheckoutIdentity expected{.path = entry->path, .branch = entry->branch, .head = entry->head};

  // Read before the move, because the later checks and the rollback use it to recognise the
  // directory under its staged name.
  auto identity = cleanup_root_identity(checkout);
  if (!identity) {
    QZ_LOG_WARN(detail::kLogTarget, "[worktree-sweep] kept {}: {}", checkout.string(), identity.error());
    return WorktreeSweepOutcome::kKeptDebris;
  }
  auto staged = detail::prepare_staging_target(project, checkout);
  // Nothing has moved yet, so a failure up to here needs no rollback.
  if (!staged) {
    QZ_LOG_WARN(detail::kLogTarget, "[worktree-sweep] kept {}: {}", checkout.string(), staged.error());
    return WorktreeSweepOutcome::kKeptDebris;
  }
  auto moved = relocate_linked_checkout(project, checkout, staged->target);
  if (!moved) {
    // A relocation that reports failure may still have moved the folder. It is moved back only if
    // the target is the recorded directory and the old path is proven absent; in any other state
    // both paths are left alone.
    if (detail::identity_is(staged->target, *identity) && detail::path_state(checkout) == detail::PathState::kAbsent) {
      auto restored = restore_quarantined_checkout(project, staged->target, checkout, *identity);
      if (!restored) {
        QZ_LOG_ERROR(detail::kLogTarget, "[worktree-sweep] failed move and rollback left {} quarantined at {}: {}",
                     checkout.string(), staged->target.string(), restored.error());
      }
    }
    QZ_LOG_WARN(detail::kLogTarget, "[worktree-sweep] could not quarantine registered checkout {}: {}",
                checkout.string(), moved.error());
    return WorktreeSweepOutcome::kKeptDebris;
  }
  // At this point the checkout lies in staging and nothing in it has been deleted.
  core::kill_point("worktree_remove.staged");
  git::carry_repository_programs(checkout, staged->target);
  return detail::remove_staged_checkout(project, checkout, expected, *identity, *staged, branch_expectation, mode);
}

}  // namespace qz::worktree
