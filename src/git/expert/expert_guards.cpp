/*
 * Answers questions about a repository's state by running git or loading its change list, and
 * words the refusals that callers pass on. The functions build on one another: the proof check
 * starts from the repository check, ref resolution uses the commit and ref-name checks, and both
 * git-folder probes go through the same path lookup. Functions returning a Result stop the caller
 * with an error, while the plain probes fold a git failure into false, an empty list or nothing.
 * Nothing is remembered between calls, so each answer holds only for the moment it was read.
 */
#include "git/expert/expert_guards.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/changes/change_list.hpp"
#include "git/guards/worktree_lifecycle_lock.hpp"
#include "git/paths/git_folder_file.hpp"
#include "git/paths/path_listing.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace expert_guards_detail {

// Each prefix ends in a slash so that the name can be appended directly. A commit has no namespace
// and yields an empty view; `resolve_ref_target` handles that kind before calling this.
std::string_view ref_namespace(ExpertRefKind kind) {
  switch (kind) {
    case ExpertRefKind::kLocalBranch: return "refs/heads/";
    case ExpertRefKind::kRemoteBranch: return "refs/remotes/";
    case ExpertRefKind::kTag: return "refs/tags/";
    case ExpertRefKind::kCommit: break;
  }
  return {};
}

}  // namespace expert_guards_detail

Result<RepositoryReservation, GitOpError> reserve_repository_for_operation(const std::filesystem::path& folder) {
  auto lock = lock_worktree_lifecycle(folder);
  if (!lock.has_value()) {
    return fail(unknown_git_failure("Couldn't safely reserve this repository for the Git operation.",
                                    std::move(lock).error()));
  }
  // Moved out, so ownership passes to the caller, who must keep the object for as long as the
  // write lasts.
  return std::move(*lock);
}

Result<GitChanges, GitOpError> require_git_repository(const std::filesystem::path& folder) {
  QZ_TRY(GitChanges changes, load_git_changes(folder));
  // Loading can succeed for a folder that is no repository, so the flag needs its own test after
  // the error check.
  if (!changes.is_git_repo) {
    return fail(build_git_failure(GitOpErrorKind::kNotARepo, "This folder is not a Git repository."));
  }
  return changes;
}

Result<GitChanges, GitOpError> ensure_state_proof_unchanged(const std::filesystem::path& folder,
                                                            const GitStateProof& expected) {
  // The set that was compared is also the one returned, so later checks on its files and HEAD use
  // the same reading as the proof.
  QZ_TRY(GitChanges changes, require_git_repository(folder));
  if (!proof_matches(expected, changes.proof)) return fail(stale_review_error("repository state"));
  return changes;
}

GitOpError stale_review_error(std::string_view phrase) {
  return build_git_failure(GitOpErrorKind::kStalePreview,
                           "The " + std::string(phrase) + " changed after it was reviewed. Refresh Git and try again.");
}

Result<void, GitOpError> require_clean_working_tree(const std::vector<GitChangeEntry>& changes,
                                                    std::string_view action) {
  if (changes.empty()) return {};
  std::vector<std::string> paths;
  paths.reserve(changes.size());
  // The change list keeps git's bytes; the refusal names them as text.
  for (const GitChangeEntry& entry : changes) paths.push_back(to_valid_utf8(entry.path));
  return fail(build_git_failure(GitOpErrorKind::kDirtyTree,
                                "Commit, stash, or discard local changes before " + std::string(action) + ".",
                                "the reviewed working tree is not clean", std::move(paths)));
}

// "abc123" is too short and "abc1234" passes, while "HEAD~12" has the length but not the digits,
// so revision expressions do not get through.
bool is_object_id_text(std::string_view text) {
  return text.size() >= 7 && text.size() <= 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<std::string, GitOpError> resolve_commit_id(const std::filesystem::path& folder, const std::string& id) {
  if (!is_object_id_text(id)) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The selected commit id is invalid.", id));
  }
  // "^{commit}" follows a tag to its commit and makes the id of a tree or blob fail.
  auto resolved = run_git_text(folder, {"rev-parse", "--verify", "--end-of-options", id + "^{commit}"});
  // Empty output counts as failure even after a successful exit, so callers never receive an empty
  // id.
  if (!resolved.success || resolved.stdout_text.empty()) {
    return fail(build_git_failure(GitOpErrorKind::kBranchNotFound, "The selected commit no longer exists.",
                                  std::move(resolved.stderr_text)));
  }
  return std::move(resolved.stdout_text);
}

Result<void, GitOpError> check_ref_name(const std::filesystem::path& folder, const std::string& full_ref,
                                        std::string_view label) {
  const std::string message = "The " + std::string(label) + " name is invalid.";
  // A process argument ends at its first NUL, so git would judge only the text before it. An empty
  // name passes this test and is left for git to reject.
  if (!full_ref.empty() && (full_ref.find('\0') != std::string::npos || full_ref.starts_with('-'))) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, message, full_ref));
  }
  // check-ref-format knows no "--end-of-options"; the leading "-" is refused above.
  auto checked = run_git_text(folder, {"check-ref-format", full_ref});
  if (!checked.success) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, message, std::move(checked.stderr_text)));
  }
  return {};
}

Result<std::string, GitOpError> resolve_ref_target(const std::filesystem::path& folder,
                                                   const ExpertRefTarget& target) {
  using namespace expert_guards_detail;
  std::string resolved;
  if (target.kind == ExpertRefKind::kCommit) {
    QZ_TRY(resolved, resolve_commit_id(folder, target.name));
  } else {
    // The full name keeps a branch and a tag of the same name apart: a tag "v1" becomes
    // "refs/tags/v1".
    const std::string full_ref = std::string(ref_namespace(target.kind)) + target.name;
    QZ_TRY_VOID(check_ref_name(folder, full_ref, "Git ref"));
    auto commit = run_git_text(folder, {"rev-parse", "--verify", "--end-of-options", full_ref + "^{commit}"});
    if (!commit.success || commit.stdout_text.empty()) {
      return fail(build_git_failure(GitOpErrorKind::kBranchNotFound,
                                    "The selected ref '" + target.name + "' no longer exists.",
                                    std::move(commit.stderr_text)));
    }
    resolved = std::move(commit.stdout_text);
  }
  // Both ways of resolving meet here. Git prints full ids, so an abbreviated `target.oid` would
  // not match.
  if (resolved != target.oid) return fail(stale_review_error("selected Git ref"));
  return resolved;
}

bool is_remote_default_branch(const std::filesystem::path& folder, std::string_view branch) {
  // Ordinary refs print an empty line in this format; a symbolic one such as
  // refs/remotes/origin/HEAD prints its target, for example "origin/main".
  auto listed = run_git_text(folder, {"for-each-ref", "--format=%(symref:short)", "refs/remotes"});
  if (!listed.success) return false;
  // This view points into `listed`, which must stay alive and unchanged through the loop.
  std::string_view rest = listed.stdout_text;
  while (true) {
    const auto end = rest.find('\n');
    const std::string_view piece = trim_white_space(rest.substr(0, end));
    // The cut is at the first slash only, so "origin/feature/x" is compared as "feature/x". Empty
    // lines contain no slash and are skipped.
    if (const auto slash = piece.find('/'); slash != std::string_view::npos && piece.substr(slash + 1) == branch) {
      return true;
    }
    // Tested after the piece has been compared, so a last line without a newline still counts.
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

std::vector<std::string> list_conflicted_files(const std::filesystem::path& folder) {
  const GitListing listed = run_git_listing(folder, {"diff", "--name-only", "--diff-filter=U", "-z"});
  // A failed run looks the same as no conflicts, so an empty list alone does not prove that the
  // merge is resolved.
  if (!listed.success) return {};
  return display_path_list(listed.bytes);
}

Result<std::filesystem::path, GitOpError> resolve_git_path(const std::filesystem::path& folder,
                                                           std::string_view name) {
  auto resolved = run_git_text(folder, {"rev-parse", "--git-path", std::string(name)});
  if (!resolved.success || resolved.stdout_text.empty()) {
    return fail(unknown_git_failure("Couldn't inspect Git's in-progress operation state.",
                                    std::move(resolved.stderr_text)));
  }
  std::filesystem::path path(resolved.stdout_text);
  // Git may answer relative to the folder it ran in: ".git/MERGE_HEAD" for "/work/app" becomes
  // "/work/app/.git/MERGE_HEAD". An absolute answer is kept as it is.
  return path.is_absolute() ? path : folder / path;
}

bool git_path_exists(const std::filesystem::path& folder, std::string_view name) {
  auto path = resolve_git_path(folder, name);
  std::error_code error;
  // `symlink_status` does not follow links, so a dangling link counts as present. With the error
  // code passed in, a failed lookup gives false instead of throwing.
  return path.has_value() && std::filesystem::exists(std::filesystem::symlink_status(*path, error));
}

std::optional<std::string> read_git_path_text(const std::filesystem::path& folder, std::string_view name) {
  auto path = resolve_git_path(folder, name);
  if (!path.has_value()) return std::nullopt;
  // The name "." resolves to the git folder itself, which the read needs as the boundary for
  // links.
  auto git_dir = resolve_git_path(folder, ".");
  if (!git_dir.has_value()) return std::nullopt;
  auto content = read_git_folder_file(*git_dir, *path);
  if (!content.has_value() || !is_valid_utf8(*content)) return std::nullopt;
  const std::string_view text = trim_white_space(*content);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace qz::git
