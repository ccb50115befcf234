/*
 * Creates and deletes local branches, and reports beforehand what a deletion would lose. Preview,
 * creation and deletion each take the repository's mutex first and keep it to the end, so no other
 * holder of that mutex can act between a check and the write it protects. The deletion guard and
 * the removal of a new branch take no lock themselves; the functions here call them with it held.
 * Commit ids the user reviewed are compared with what git reports now, and a difference ends the
 * call as a stale preview. Both writes answer with an undo token built from ids read around the
 * write.
 */
#include "git/branch_writes/branch_writes.hpp"

#include <fmt/format.h>

#include <charconv>
#include <mutex>

#include "core/white_space.hpp"
#include "git/branch_writes/branch_start_point.hpp"
#include "git/branches/branch_name_checks.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/guards/write_guards.hpp"
#include "git/index/filtered_write_settle.hpp"
#include "git/probes/git_probes.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace branch_writes_detail {

using Kind = GitOpErrorKind;

// Holds no value on a detached HEAD. On a branch without a first commit it still gives the name,
// because symbolic-ref reads where HEAD points and needs no commit.
std::optional<std::string> current_branch(const std::filesystem::path& folder) {
  return git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
}

// The full refs/heads/ path keeps a tag or a remote branch of the same name from answering.
// Callers also use the missing value as their test that the branch does not exist.
std::optional<std::string> local_branch_tip(const std::filesystem::path& folder, const std::string& name) {
  return git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", "refs/heads/" + name});
}

// The deletion guard's refusal as the branch primitives report it.
std::optional<GitOpError> protected_branch_refusal(const std::filesystem::path& folder, const std::string& name) {
  auto guarded = guard_branch_deletion(folder, name);
  if (guarded.has_value()) return std::nullopt;
  return build_git_failure(Kind::kProtectedBranch, std::move(guarded.error()));
}

// The branch of the first record of `git worktree list --porcelain` (git
// lists the project's own checkout first), when that record names one.
std::optional<std::string_view> main_checkout_branch(std::string_view listing) {
  // Stays within the first record: the blank line that closes it ends the loop. A main checkout
  // with a detached HEAD has no branch line, so it gives nothing instead of the branch of a later
  // worktree.
  while (!listing.empty()) {
    const auto end = listing.find('\n');
    auto line = listing.substr(0, end);
    // Without a further LF, `end` is npos: the line was the whole rest, and the emptied listing
    // ends the loop.
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim_white_space(line).empty()) break;
    constexpr std::string_view kBranch = "branch refs/heads/";
    if (line.starts_with(kBranch)) return line.substr(kBranch.size());
  }
  return std::nullopt;
}

}  // namespace branch_writes_detail

Result<DeleteBranchPreview, GitOpError> inspect_branch_deletion(const std::filesystem::path& folder,
                                                               const std::string& name) {
  using namespace branch_writes_detail;
  std::unique_lock repository(repository_mutex_for(folder));
  QZ_TRY_VOID(require_work_tree(folder));
  const auto gone = [&] {
    return build_git_failure(Kind::kBranchNotFound, fmt::format("Branch \"{}\" no longer exists.", name));
  };
  if (!local_branch_tip(folder, name)) return fail(gone());
  DeleteBranchPreview preview;
  preview.target_branch = current_branch(folder);
  // On a detached HEAD target_branch is empty, and an empty optional equals no name, so is_current
  // is false.
  preview.is_current = preview.target_branch == name;
  // A refusal does not fail the preview. Its text is stored, so the user sees the reason together
  // with the commit count.
  if (auto refusal = protected_branch_refusal(folder, name)) preview.protection_reason = std::move(refusal->message);
  auto tip = git_stdout_trimmed(folder, {"rev-parse", "refs/heads/" + name});
  if (!tip) return fail(gone());
  preview.branch_sha = std::move(*tip);
  auto head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  if (!head) {
    return fail(build_git_failure(Kind::kDetachedHead, "The current checkout has no commit to compare against."));
  }
  preview.target_sha = std::move(*head);
  // "A..B" counts the commits reachable from B but not from A: a branch with 3 commits that HEAD
  // lacks gives 3, one fully contained in HEAD gives 0. Using the two ids already stored keeps the
  // count in step with the ids a later deletion is checked against.
  auto count = git_stdout_trimmed(folder, {"rev-list", "--count", preview.target_sha + ".." + preview.branch_sha});
  std::string_view digits = count ? std::string_view(*count) : std::string_view();
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t unmerged = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), unmerged);
  // The whole text must be one number. For "12x" from_chars stops at the x, short of the end, and
  // a value above 4294967295 sets an error code. A missing count leaves no digits and fails here
  // too, so a failed command is not shown as 0 unmerged commits.
  if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) {
    return fail(build_git_failure(Kind::kUnknown, "Couldn't determine whether the branch is merged."));
  }
  preview.unmerged_commits = unmerged;
  preview.checkout_path = folder.string();
  settle_derived_flags(preview);
  return preview;
}

Result<void, std::string> guard_branch_deletion(const std::filesystem::path& folder, const std::string& name) {
  // A listing git could not give only skips the main-checkout test.
  if (const auto listing = run_git_raw(folder, {"worktree", "list", "--porcelain"})) {
    // main_checkout_branch answers with a view into the listing, so the comparison has to happen
    // while `listing` is alive. A missing branch equals no name and passes.
    if (branch_writes_detail::main_checkout_branch(*listing) == name) {
      return fail(fmt::format(
          "Branch \"{}\" is checked out in Current checkout. Switch Current checkout to another branch before "
          "deleting it.",
          name));
    }
  }
  if (is_remote_default_branch(folder, name)) {
    return fail(fmt::format(
        "Branch \"{}\" is advertised as a remote's default branch. Change the remote default branch before deleting "
        "it.",
        name));
  }
  return {};
}

std::string remove_created_branch(const std::filesystem::path& folder, const std::string& name, const std::string& start) {
  using namespace branch_writes_detail;
  // update-ref, unlike `git branch -d`, does not refuse a branch that is checked out. Without this
  // test HEAD could be left naming a branch that no longer exists.
  if (current_branch(folder) == name) {
    return fmt::format("refused to delete refs/heads/{}: it is currently checked out", name);
  }
  auto tip = local_branch_tip(folder, name);
  if (!tip) return fmt::format("refs/heads/{} no longer exists", name);
  if (*tip != start) return fmt::format("refused to delete refs/heads/{}: expected {}, found {}", name, start, *tip);
  // Passing `start` as the old value makes git delete the reference only while it still holds that
  // id. If the branch moves after the comparison above, update-ref fails and the newer commits
  // keep their reference.
  auto run = run_git_text(folder, {"update-ref", "-d", "refs/heads/" + name, start});
  if (!run.success) return fmt::format("couldn't delete the exact branch reference: {}", run.stderr_text);
  return {};
}

Result<GitOpResult, GitOpError> create_branch_in_checkout(const std::filesystem::path& folder,
                                                          const CreateBranchRequest& request) {
  using namespace branch_writes_detail;
  std::unique_lock repository(repository_mutex_for(folder));
  QZ_TRY_VOID(require_work_tree(folder));
  const std::string name(trim_white_space(request.name));
  if (name.empty()) return fail(build_git_failure(Kind::kInvalidName, "Give the new branch a name."));
  // Refused before a command sees the name, as git could read something like "-d" as an option.
  if (name.starts_with('-')) {
    return fail(build_git_failure(Kind::kInvalidName, "Branch names cannot start with a dash.",
                                  "leading-dash branch name rejected before invoking git"));
  }
  if (auto invalid = validate_branch_name(folder, name)) return fail(std::move(*invalid));
  if (local_branch_tip(folder, name)) {
    return fail(build_git_failure(Kind::kBranchExists, fmt::format("A branch named \"{}\" already exists.", name)));
  }
  // Both are read before the write because the undo token records where the checkout stood; after
  // a switch they would describe the new branch. head_before is empty text when HEAD has no commit
  // yet.
  const auto branch_before = current_branch(folder);
  const std::string head_before = git_stdout_trimmed(folder, {"rev-parse", "HEAD"}).value_or("");

  std::string start;
  // The start comes from one of three places: HEAD when no reference is given, a free reference
  // such as a tag or commit id when from_ref_is_remote is absent, or else a local or remote branch
  // picked from the list. The first two compare the reviewed id only if the caller sent one; the
  // third requires it.
  if (!request.from_ref) {
    auto head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
    if (!head) {
      return fail(build_git_failure(Kind::kBranchNotFound, "Create the first commit before creating another branch."));
    }
    start = *head;
    if (request.expected_start_sha && *request.expected_start_sha != start) {
      return fail(branch_changed_after_selection("the current branch"));
    }
  } else if (!request.from_ref_is_remote) {
    const std::string& reference = *request.from_ref;
    // ^{commit} turns an annotated tag into the commit it points to, so `start` can later be
    // compared with the new branch's tip. --end-of-options keeps a reference that begins with a
    // dash from being read as an option.
    auto run = run_git_text(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", reference + "^{commit}"});
    if (!run.success || run.stdout_text.empty()) {
      return fail(build_git_failure(Kind::kBranchNotFound,
                                    fmt::format("Start point \"{}\" no longer exists.", reference), run.stderr_text));
    }
    start = run.stdout_text;
    if (request.expected_start_sha && *request.expected_start_sha != start) {
      return fail(branch_changed_after_selection(reference));
    }
  } else {
    QZ_TRY(auto point, resolve_branch_start_point(folder, *request.from_ref, *request.from_ref_is_remote));
    // Without the reviewed id the start point is named as the caller wrote it.
    if (!request.expected_start_sha) return fail(branch_changed_after_selection(*request.from_ref));
    if (*request.expected_start_sha != point.commit) return fail(branch_changed_after_selection(point.name));
    start = point.commit;
  }

  // Git gets the resolved id, not the reference, so the branch starts at the commit compared above
  // even if the reference moves meanwhile. A plain id also means git sets no upstream, which by
  // default it does for a remote-tracking start point.
  auto created = run_git_text(folder, {"branch", "--end-of-options", name, start});
  if (!created.success) return fail(unknown_git_failure("Couldn't create the new branch.", created.stderr_text));
  // Reads the reference back, since a git process that does not use this mutex may have moved or
  // deleted it. A missing tip differs from `start` as well. The reference is then left as found.
  if (local_branch_tip(folder, name) != start) {
    return fail(build_git_failure(Kind::kStalePreview,
                                  "The new branch changed while it was being created. Refresh Git before continuing.",
                                  fmt::format("refs/heads/{} no longer points to reviewed start {}", name, start)));
  }
  if (request.checkout) {
    auto switched = run_git_checkout_files(folder, {"switch", "--end-of-options", name}, kGitLongLimit);
    if (switched.success) settle_index_after_filtered_write(folder);
    if (!switched.success) {
      // A failed switch should not leave the new branch behind, so it is taken out again. Empty
      // text means that worked and selects the first message; otherwise the reason goes into the
      // raw text beside git's own error.
      const std::string rollback = remove_created_branch(folder, name, start);
      return fail(build_git_failure(
          Kind::kDirtyTree,
          rollback.empty() ? "Couldn't create and switch to the branch. No branch was kept."
                           : "Created the branch, but couldn't switch to it or remove it again. Refresh Git before "
                             "continuing.",
          fmt::format("{}\nrollback: {}", switched.stderr_text, rollback), git_status_porcelain(folder)));
    }
  }
  // Without a switch the checkout stays where it was, which may be on no branch at all.
  const auto branch_after = request.checkout ? std::optional<std::string>(name) : branch_before;
  // The prev fields describe the checkout before the write; the expected fields and branch_sha
  // describe the state after it, with both ids read from git while the mutex is still held.
  // new_sha stays empty because creating a branch makes no commit.
  return GitOpResult{.message = fmt::format("Created branch \"{}\".", name),
                     .undo = UndoToken{.op = "createBranch",
                                       .prev_branch = branch_before,
                                       .prev_sha = head_before,
                                       .branch_name = name,
                                       .undoable = true,
                                       .expected_branch = branch_after,
                                       .expected_sha = git_stdout_trimmed(folder, {"rev-parse", "HEAD"}),
                                       .branch_sha = local_branch_tip(folder, name)},
                     .new_sha = std::nullopt,
                     .branch = branch_after};
}

Result<GitOpResult, GitOpError> delete_branch_in_checkout(const std::filesystem::path& folder,
                                                          const DeleteBranchRequest& request) {
  using namespace branch_writes_detail;
  std::unique_lock repository(repository_mutex_for(folder));
  QZ_TRY_VOID(require_work_tree(folder));
  const std::string& name = request.name;
  const auto gone = [&] {
    return build_git_failure(Kind::kBranchNotFound, fmt::format("Branch \"{}\" no longer exists.", name));
  };
  if (!local_branch_tip(folder, name)) return fail(gone());
  // Tested ahead of the general guard, which looks at the first listed worktree and at remote
  // defaults. The folder may be another worktree, whose current branch the guard would let
  // through.
  if (current_branch(folder) == name) {
    return fail(build_git_failure(Kind::kProtectedBranch,
                                  "This branch is currently checked out. Switch to another branch first."));
  }
  if (auto refusal = protected_branch_refusal(folder, name)) return fail(std::move(*refusal));
  // Serves the time after the checks: a tip that is gone at the second read, and git's own "not
  // found".
  const auto space_gone = [&](std::string raw = {}) {
    return build_git_failure(Kind::kBranchNotFound, fmt::format("The space \"{}\" no longer exists.", name),
                             std::move(raw));
  };
  auto tip = git_stdout_trimmed(folder, {"rev-parse", "refs/heads/" + name});
  if (!tip) return fail(gone());
  // Force skips git's merge test, so it is accepted only together with the tip the user reviewed.
  // Without force the tip may be absent, as git still refuses to drop unmerged commits.
  if (request.force && !request.expected_tip) {
    return fail(build_git_failure(Kind::kStalePreview,
                                  "Refresh the deletion preview before permanently deleting unmerged commits."));
  }
  if (request.expected_tip && *request.expected_tip != *tip) {
    return fail(build_git_failure(
        Kind::kStalePreview,
        fmt::format("Branch \"{}\" received new commits after the preview. Refresh and confirm again.", name)));
  }
  // The preview counted unmerged commits against this HEAD, so the count no longer holds once HEAD
  // has moved. A HEAD that cannot be read compares as empty text and so differs from a real id.
  if (request.expected_target &&
      *request.expected_target != git_stdout_trimmed(folder, {"rev-parse", "HEAD"}).value_or("")) {
    return fail(build_git_failure(Kind::kStalePreview,
                                  "The current checkout changed after the deletion preview. Refresh and confirm again."));
  }
  // The exact tip the undo re-creates.
  tip = local_branch_tip(folder, name);
  if (!tip) return fail(space_gone());
  // With -d git itself refuses an unmerged branch; -D skips that test. The "--" matters because
  // the name is used as given, without the dash check that creation makes.
  auto deleted = run_git_text(folder, {"branch", request.force ? "-D" : "-d", "--", name});
  if (!deleted.success) {
    // The reason is taken from git's message. Wording that matches neither text ends as the
    // unknown failure below, with stderr kept.
    if (deleted.stderr_text.find("not fully merged") != std::string::npos) {
      return fail(build_git_failure(Kind::kUnmergedBranch,
                                    "This branch has commits that are not merged into the current branch. Deleting "
                                    "it would lose that branch history.",
                                    deleted.stderr_text));
    }
    if (deleted.stderr_text.find("not found") != std::string::npos) {
      return fail(space_gone(deleted.stderr_text));
    }
    return fail(unknown_git_failure(fmt::format("Couldn't delete \"{}\".", name), deleted.stderr_text));
  }
  const auto branch_after = current_branch(folder);
  // prev_sha and branch_sha both carry the tip read just before the deletion, because the
  // reference can no longer be asked for it. prev_branch is empty, as the deletion does not move
  // the checkout.
  return GitOpResult{.message = fmt::format("Deleted branch \"{}\".", name),
                     .undo = UndoToken{.op = "deleteBranch",
                                       .prev_branch = std::nullopt,
                                       .prev_sha = *tip,
                                       .branch_name = name,
                                       .undoable = true,
                                       .expected_branch = branch_after,
                                       .expected_sha = git_stdout_trimmed(folder, {"rev-parse", "HEAD"}),
                                       .branch_sha = *tip},
                     .new_sha = std::nullopt,
                     .branch = branch_after};
}

}  // namespace qz::git
