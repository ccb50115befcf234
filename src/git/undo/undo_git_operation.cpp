/*
 * Reverses an earlier operation from the token it left behind, provided the repository still
 * stands where that operation left it. undo_git_operation holds the repository mutex for the whole
 * run and picks a handler by the token's op. Each handler calls check_undo_token_current before it
 * lets git change anything, and that check is worth something only while the mutex is held, since
 * another operation could otherwise move HEAD before the write. Pull, merge and commit share
 * reset_to_previous; the others switch checkouts or restore and delete branches.
 */
#include "git/undo/undo_git_operation.hpp"

#include <fmt/format.h>

#include <mutex>

#include "git/guards/repository_mutex.hpp"
#include "git/guards/write_guards.hpp"
#include "git/index/filtered_write_settle.hpp"
#include "git/probes/git_probes.hpp"
#include "git/records/unsafe_undo_error.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace undo_git_operation_detail {

using Kind = GitOpErrorKind;

// A HEAD without a commit becomes an empty text, which then simply differs from a recorded commit
// id.
std::string head_or_empty(const std::filesystem::path& folder) {
  return git_stdout_trimmed(folder, {"rev-parse", "HEAD"}).value_or("");
}

std::optional<std::string> branch_now(const std::filesystem::path& folder) {
  return git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
}

// `reset` refuses the end-of-options marker, so a token's commit reaches it
// only as the full id that a marked rev-parse resolved it to: a value that
// starts with "-" is then never read as an option.
Result<std::string, std::string> resolve_token_commit(const std::filesystem::path& folder, const std::string& commit) {
  // The ^{commit} suffix follows an annotated tag to its commit and rejects a tree or blob. With
  // --quiet git may fail without a word, hence the substitute text below.
  auto run = run_git_text(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", commit + "^{commit}"});
  if (run.success && !run.stdout_text.empty()) return run.stdout_text;
  return fail(run.stderr_text.empty() ? fmt::format("{} is not a commit", commit) : run.stderr_text);
}

// mode decides what git touches besides the branch, and failure is the sentence the user sees
// whichever step fails. The message is left empty for the caller to fill in.
Result<GitOpResult, GitOpError> reset_to_previous(const std::filesystem::path& folder, const UndoToken& token,
                                                  const char* mode, const std::string& failure) {
  auto target = resolve_token_commit(folder, token.prev_sha);
  if (!target.has_value()) return fail(unknown_git_failure(failure, std::move(target).error()));
  auto reset = run_git_checkout_files(folder, {"reset", mode, *target}, kGitLongLimit);
  if (!reset.success) return fail(unknown_git_failure(failure, reset.stderr_text));
  settle_index_after_filtered_write(folder);
  return GitOpResult{.message = "", .new_sha = git_stdout_trimmed(folder, {"rev-parse", "HEAD"}),
                     .branch = branch_now(folder)};
}

Result<GitOpResult, GitOpError> undo_pull_or_merge(const std::filesystem::path& folder, const UndoToken& token) {
  QZ_TRY_VOID(check_undo_token_current(folder, token, true));
  if (token.prev_sha.empty()) return fail(unknown_git_failure("Nothing to undo.", ""));
  // "--keep" rather than "--hard": the tree was proven clean just now, and
  // should a file change in between, git refuses instead of discarding it.
  QZ_TRY(auto result, reset_to_previous(folder, token, "--keep", "Couldn't undo that."));
  result.message = "Undone \u2014 back to where you were.";
  return result;
}

Result<GitOpResult, GitOpError> undo_commit(const std::filesystem::path& folder, const UndoToken& token) {
  QZ_TRY_VOID(check_undo_token_current(folder, token, true));
  // An empty prev_sha means there is no earlier commit to go back to, which gets its own message
  // here instead of a failed reset.
  if (token.prev_sha.empty()) return fail(unsafe_undo_error(kUndoFirstCommitMessage, {}));
  // --soft moves the branch but leaves the index and the files alone, so the changes of the undone
  // commit show up as staged.
  QZ_TRY(auto result, reset_to_previous(folder, token, "--soft", "Couldn't undo the commit."));
  result.message = "Commit undone \u2014 your file changes are kept.";
  return result;
}

Result<GitOpResult, GitOpError> undo_switch(const std::filesystem::path& folder, const UndoToken& token) {
  QZ_TRY_VOID(check_undo_token_current(folder, token, true));
  if (!token.prev_branch) return fail(unknown_git_failure("Nothing to switch back to.", ""));
  // Git can still refuse, for instance when the branch is checked out in another worktree; its
  // text then goes into the error.
  auto run = run_git_checkout_files(folder, {"switch", "--end-of-options", *token.prev_branch}, kGitLongLimit);
  if (!run.success) return fail(unknown_git_failure("Couldn't switch back.", run.stderr_text));
  settle_index_after_filtered_write(folder);
  return GitOpResult{.message = fmt::format("Switched back to \"{}\".", *token.prev_branch),
                     .new_sha = std::nullopt,
                     .branch = token.prev_branch};
}

Result<GitOpResult, GitOpError> undo_delete_branch(const std::filesystem::path& folder, const UndoToken& token) {
  // Restoring a branch touches neither HEAD nor files, so uncommitted changes are no obstacle and
  // the clean check is left out. HEAD must still match the token.
  QZ_TRY_VOID(check_undo_token_current(folder, token, false));
  if (!token.branch_name) return fail(unknown_git_failure("Nothing to restore.", ""));
  if (token.prev_sha.empty()) return fail(unknown_git_failure("Couldn't restore the branch.", ""));
  // Here prev_sha is the commit the restored branch will point to. Without a force option git
  // refuses when a branch of that name exists again, so a newer one is not overwritten.
  auto run = run_git_text(folder, {"branch", "--end-of-options", *token.branch_name, token.prev_sha});
  if (!run.success) return fail(unknown_git_failure("Couldn't restore the branch.", run.stderr_text));
  return GitOpResult{.message = fmt::format("Restored branch \"{}\".", *token.branch_name),
                     .new_sha = std::nullopt,
                     .branch = branch_now(folder)};
}

// Leaves the new branch first and deletes it second, because git does not delete the branch that
// is checked out. The steps are not rolled back: if the tip check refuses the deletion, the
// checkout has already moved back.
Result<GitOpResult, GitOpError> undo_create_branch(const std::filesystem::path& folder, const UndoToken& token) {
  QZ_TRY_VOID(check_undo_token_current(folder, token, true));
  if (!token.prev_branch) {
    // A commit without a branch name means the earlier checkout was detached, so it is restored
    // with --detach. With neither recorded, no switch is made.
    if (!token.prev_sha.empty()) {
      const std::string failure = "Couldn't restore the previous detached checkout.";
      auto target = resolve_token_commit(folder, token.prev_sha);
      if (!target.has_value()) return fail(unknown_git_failure(failure, std::move(target).error()));
      auto run = run_git_checkout_files(folder, {"switch", "--detach", "--end-of-options", *target}, kGitLongLimit);
      if (!run.success) return fail(unknown_git_failure(failure, run.stderr_text));
    }
  } else if (branch_now(folder) != token.prev_branch) {
    // Skipped when the checkout is already on that branch, as after creating a branch without
    // switching to it.
    auto run = run_git_checkout_files(folder, {"switch", "--end-of-options", *token.prev_branch}, kGitLongLimit);
    if (!run.success) {
      return fail(unknown_git_failure(fmt::format("Couldn't switch back to branch \"{}\".", *token.prev_branch),
                                      run.stderr_text));
    }
  }
  if (token.branch_name) {
    const std::string& name = *token.branch_name;
    // The full refs/heads/ name keeps a tag of the same name from answering. A branch that is gone
    // gives an empty tip.
    const std::string tip =
        git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", "refs/heads/" + name})
            .value_or("");
    // A branch created at commit A and now at B is kept, because deleting it could drop the
    // commits made since. A token that recorded no tip is refused as well.
    if (!token.branch_sha || *token.branch_sha != tip) {
      return fail(unsafe_undo_error(
          fmt::format("Branch \"{}\" has changed since it was created, so it was not deleted.", name), {}));
    }
    // -D skips git's own test for unmerged commits; the tip comparison above stands in for it.
    auto run = run_git_text(folder, {"branch", "-D", "--end-of-options", name});
    if (!run.success) return fail(unknown_git_failure("Couldn't undo creating the branch.", run.stderr_text));
  }
  return GitOpResult{.message = "Undone.", .new_sha = std::nullopt, .branch = branch_now(folder)};
}

}  // namespace undo_git_operation_detail

Result<void, GitOpError> check_undo_token_current(const std::filesystem::path& folder, const UndoToken& token,
                                                  bool require_clean) {
  using namespace undo_git_operation_detail;
  // Without a recorded commit there is no state to compare with, so the token is turned down
  // before git is asked.
  if (!token.expected_sha) {
    return fail(unsafe_undo_error(
        "This Undo action is no longer current. Review the repository before changing history.", {}));
  }
  if (head_or_empty(folder) != *token.expected_sha) {
    return fail(unsafe_undo_error("New commits were created after this action, so Undo was not run.", {}));
  }
  // The commit alone is not enough: two branches can point to the same one, and a reset would then
  // move the wrong branch. A token without an expected branch skips this comparison.
  if (token.expected_branch && branch_now(folder) != token.expected_branch) {
    return fail(unsafe_undo_error(
        fmt::format("The checkout is no longer on branch \"{}\", so Undo was not run.", *token.expected_branch), {}));
  }
  // Comes last, so the file list is only read for a token that otherwise still fits; the list
  // moves into the error for the caller to show.
  if (require_clean) {
    if (auto files = git_status_porcelain(folder, RepositoryPrograms::kCheckoutFilters); !files.empty()) {
      return fail(unsafe_undo_error(kUndoUncommittedFilesMessage, std::move(files)));
    }
  }
  return {};
}

Result<GitOpResult, GitOpError> undo_git_operation(const std::filesystem::path& folder, const UndoToken& token) {
  using namespace undo_git_operation_detail;
  // Taken before the first check, so the state that is checked is the state that gets changed, as
  // far as other holders of this mutex go. The handlers rely on it and do not lock.
  std::unique_lock repository(repository_mutex_for(folder));
  QZ_TRY_VOID(require_work_tree(folder));
  if (!token.undoable) return fail(unknown_git_failure("This action can't be undone.", ""));
  // These texts must match what the makers of tokens write, as pull_current_branch does with
  // "pull". A new kind of operation needs its own line here, or it ends in the last return with
  // its op as the detail.
  if (token.op == "pull" || token.op == "merge") return undo_pull_or_merge(folder, token);
  if (token.op == "commit") return undo_commit(folder, token);
  if (token.op == "switch") return undo_switch(folder, token);
  if (token.op == "deleteBranch") return undo_delete_branch(folder, token);
  if (token.op == "createBranch") return undo_create_branch(folder, token);
  return fail(unknown_git_failure("Don't know how to undo that.", token.op));
}

Result<GitOpResult, GitOpError> apply_undo_token(const std::string& checkout, const UndoToken& token) {
  return undo_git_operation(checkout, token);
}

}  // namespace qz::git
