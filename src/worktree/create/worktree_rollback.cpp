/*
 * Undoes a failed worktree add, stopping where it cannot tell what would be lost. The path and
 * git's registry are inspected first; a registered checkout is then removed if it is clean, and
 * stale registrations are pruned. Path and registry are read again afterwards, because the outcome
 * of those commands is not relied on. The branch comes last, once the checkout is known to be
 * gone. A false result means that something was kept or could not be verified, and
 * rollback_outcome_message turns it into the text for the caller.
 */
#include "worktree/create/worktree_rollback.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/storage/leftover_location.hpp"

namespace qz::worktree {
namespace worktree_rollback_detail {

constexpr std::string_view kLogTarget = "quillarbor_lib::commands::git_worktree";

// Removes a registered checkout only when git proves it holds nothing.
// False when it was kept.
bool remove_registered_checkout(const std::filesystem::path& project, const std::filesystem::path& path,
                                std::string_view branch, const struct stat* own) {
  // A null own means the path is registered but does not exist, so there are no files to check and
  // only the registration is left to remove.
  if (own != nullptr) {
    if (!S_ISDIR(own->st_mode)) {
      QZ_LOG_WARN(kLogTarget, "[worktree] kept failed-add checkout and branch {} because {} is not a real directory",
                  branch, path.string());
      return false;
    }
    // Untracked files count as data, so a single new file keeps the checkout, and so does a status
    // command that fails.
    const auto status = git::run_git_text(path, {"status", "--porcelain=v1", "--untracked-files=all"});
    if (!status.success || !status.stdout_text.empty()) {
      QZ_LOG_WARN(kLogTarget,
                  "[worktree] kept failed-add checkout and branch {} because surviving data could not be proven "
                  "absent at {}: {}",
                  branch, path.string(), status.success ? status.stdout_text : status.stderr_text);
      return false;
    }
  }
  (void)git::run_git_text_with_limit(project, {"worktree", "unlock", path.string()}, git::kGitLongLimit);
  // Without --force, git still refuses a checkout with modified or untracked files. The unlock
  // comes first because a failed add can leave its lock, and git does not remove a locked worktree
  // this way; its result is ignored, as there may be no lock.
  const auto removed = git::run_git_text_with_limit(project, {"worktree", "remove", path.string()}, git::kGitLongLimit);
  // A failed removal is only logged here: the caller reads the registry again and returns false if
  // the path is still listed.
  if (!removed.success) {
    QZ_LOG_WARN(kLogTarget, "[worktree] failed to roll back partial checkout at {}: {}", path.string(),
                removed.stderr_text);
  }
  return true;
}

bool finish_pre_existing_branch(std::string_view branch,
                                const Result<std::optional<std::string>, std::string>& tip,
                                const std::optional<std::string>& expected_tip) {
  if (!tip) {
    QZ_LOG_WARN(kLogTarget, "[worktree] pre-existing reattach branch {} could not be verified after rollback: {}",
                branch, tip.error());
    return false;
  }
  if (!*tip) {
    QZ_LOG_WARN(kLogTarget, "[worktree] pre-existing reattach branch {} disappeared during rollback", branch);
    return false;
  }
  // An absent expected_tip never equals a string, so an unknown earlier tip also counts as
  // changed.
  if (**tip != expected_tip) {
    QZ_LOG_WARN(kLogTarget, "[worktree] reattach branch {} changed while its failed checkout was rolled back", branch);
    return false;
  }
  return true;
}

bool finish_fresh_branch(const std::filesystem::path& project, std::string_view branch,
                         const Result<std::optional<std::string>, std::string>& tip,
                         const std::optional<std::string>& expected_tip,
                         const std::vector<git::WorktreeListEntry>& registry) {
  if (!tip) {
    QZ_LOG_WARN(kLogTarget, "[worktree] failed-add rollback could not inspect fresh branch {}: {}", branch, tip.error());
    return false;
  }
  if (!*tip) return true;  // the add never created it
  if (!expected_tip) {
    QZ_LOG_WARN(kLogTarget, "[worktree] preserved fresh branch {} because its expected tip was unavailable", branch);
    return false;
  }
  // This registry was read after the checkout was removed, so a match means another worktree holds
  // the branch, and deleting it would leave that worktree's HEAD without a commit.
  const bool checked_out = std::any_of(registry.begin(), registry.end(),
                                       [&](const git::WorktreeListEntry& entry) { return entry.branch == branch; });
  if (**tip != *expected_tip || checked_out) {
    QZ_LOG_WARN(kLogTarget, "[worktree] preserved fresh branch {} because its tip or checkout ownership changed",
                branch);
    return false;
  }
  // Compare-and-swap: a commit that lands on the branch meanwhile keeps it.
  const auto deleted =
      git::run_git_text(project, {"update-ref", "-d", fmt::format("refs/heads/{}", branch), *expected_tip});
  if (!deleted.success) {
    QZ_LOG_WARN(kLogTarget, "[worktree] failed to roll back fresh branch {} with compare-and-swap: {}", branch,
                deleted.stderr_text);
    return false;
  }
  // Confirms the deletion: only a successful read that finds no branch gives true.
  auto after = read_branch_tip(project, branch);
  return after.has_value() && !after->has_value();
}

}  // namespace worktree_rollback_detail

Result<std::optional<std::string>, std::string> read_branch_tip(const std::filesystem::path& project,
                                                               std::string_view branch) {
  // The full ref name keeps a tag or other ref with the same short name from being resolved
  // instead.
  const std::string ref = fmt::format("refs/heads/{}", branch);
  const auto run = git::run_git_text(project, {"rev-parse", "--verify", "--quiet", ref});
  if (run.success) {
    if (run.stdout_text.empty()) return fail(fmt::format("Git returned an empty tip for {}", ref));
    return std::optional<std::string>(run.stdout_text);
  }
  // With --quiet, git says nothing about a missing ref, so a failure without error text means no
  // such branch, while error text means the answer is unknown.
  if (!run.stderr_text.empty()) return fail(run.stderr_text);
  return std::optional<std::string>();
}

bool rollback_failed_worktree_add(const std::filesystem::path& project, const std::filesystem::path& worktree_path,
                                  std::string_view branch, RollbackMode mode,
                                  const std::optional<std::string>& expected_tip) {
  using namespace worktree_rollback_detail;
  const std::string shown = worktree_path.string();
  struct stat own {};
  bool exists = true;
  // lstat does not follow a symbolic link, so a registered path that is now a link is refused as
  // not a directory. Only ENOENT counts as missing; EACCES, for example, ends the rollback with
  // everything kept.
  if (::lstat(worktree_path.c_str(), &own) != 0) {
    if (errno != ENOENT) {
      QZ_LOG_WARN(kLogTarget, "[worktree] kept failed-add branch {} because {} could not be inspected: {}", branch,
                  shown, IoError::from_errno(errno).display());
      return false;
    }
    exists = false;
  }
  auto registry = list_worktree_registry(project);
  if (!registry) {
    QZ_LOG_WARN(kLogTarget,
                "[worktree] kept failed-add evidence at {} because the worktree registry could not be inspected: {}",
                shown, registry.error());
    return false;
  }
  if (is_path_registered(*registry, worktree_path)) {
    if (!remove_registered_checkout(project, worktree_path, branch, exists ? &own : nullptr)) return false;
  } else if (exists) {
    auto state = inspect_leftover_location(worktree_path);
    if (!state) {
      QZ_LOG_WARN(kLogTarget,
                  "[worktree] kept unregistered failed-add debris and branch {} at {} because it could not be "
                  "inspected: {}",
                  branch, shown, state.error().display());
      return false;
    }
    if (is_preserved(*state)) {
      QZ_LOG_WARN(kLogTarget, "[worktree] kept unregistered failed-add debris and branch {} at {} ({})", branch, shown,
                  leftover_state_name(*state));
      return false;
    }
  }
  (void)git::run_git_text(project, {"worktree", "prune"});

  bool location_clean = true;
  // The path is judged again whichever case ran above. A doubt is held in location_clean instead
  // of returning at once, so a failing registry read is still logged.
  if (auto state = inspect_leftover_location(worktree_path); !state) {
    QZ_LOG_WARN(kLogTarget, "[worktree] kept failed-add branch {} because residual cleanup at {} could not be verified: {}",
                branch, shown, state.error().display());
    location_clean = false;
  } else if (is_preserved(*state)) {
    QZ_LOG_WARN(kLogTarget, "[worktree] kept failed-add residual and branch {} at {} ({})", branch, shown,
                leftover_state_name(*state));
    location_clean = false;
  }
  auto after = list_worktree_registry(project);
  if (!after) {
    QZ_LOG_WARN(kLogTarget, "[worktree] failed-add rollback at {} is unverifiable because the registry read failed: {}",
                shown, after.error());
    return false;
  }
  // Past this line the registry no longer lists the checkout and the path holds nothing to
  // preserve. Handling the branch earlier could delete it under a checkout that was kept.
  if (!location_clean || is_path_registered(*after, worktree_path)) return false;

  const auto tip = read_branch_tip(project, branch);
  if (mode == RollbackMode::kPreExistingBranch) return finish_pre_existing_branch(branch, tip, expected_tip);
  return finish_fresh_branch(project, branch, tip, expected_tip, *after);
}

std::string rollback_outcome_message(std::string_view message, const std::optional<std::string>& low_disk_failure,
                                     bool rollback_complete, const std::filesystem::path& worktree_path,
                                     std::string_view branch, std::string_view operation) {
  // An incomplete rollback outranks low disk space. After a complete one, a low-disk text replaces
  // the plain message if present; after an incomplete one both are dropped for the prefix and a
  // JSON object whose "retryable" is false.
  if (rollback_complete) return low_disk_failure ? *low_disk_failure : std::string(message);
  std::string out = "worktreeAddRollbackIncomplete:";
  json::Writer writer(out);
  writer.begin_object();
  writer.key("operation");
  writer.string(operation);
  writer.key("worktreePath");
  writer.string(worktree_path.string());
  writer.key("branch");
  writer.string(branch);
  writer.key("retryable");
  writer.boolean(false);
  writer.end_object();
  return out;
}

}  // namespace qz::worktree
