/*
 * Saves, applies, pops and drops stashes by running git and then reading the repository back to
 * learn what happened. Each public write first takes the repository reservation, then compares the
 * caller's proof with the current state, and only then changes anything. The helpers that take an
 * object id do not reserve, so a caller must already hold the reservation; pop relies on this to
 * apply and drop under a single one. Results carry a fresh proof that the caller can pass to its
 * next write.
 */
#include "git/expert/stash_operations.hpp"

#include <algorithm>
#include <set>

#include "git/changes/git_changes.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/expert/history_readers.hpp"
#include "git/expert/tags.hpp"
#include "git/guards/write_guards.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace stash_operations_detail {

bool lists_stash(const std::vector<ExpertStashEntry>& entries, const std::string& oid) {
  return std::ranges::find(entries, oid, &ExpertStashEntry::oid) != entries.end();
}

}  // namespace stash_operations_detail

// The id's form is checked before git runs, so malformed text gets invalidName and not a stale
// error. Each call lists again, which makes the returned selector current as of this call only.
Result<ExpertStashEntry, GitOpError> find_stash_by_oid(const std::filesystem::path& folder, const std::string& oid) {
  if (!is_object_id_text(oid)) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The selected commit id is invalid.", oid));
  }
  QZ_TRY(std::vector<ExpertStashEntry> entries, list_stash_entries(folder));
  auto found = std::ranges::find(entries, oid, &ExpertStashEntry::oid);
  if (found == entries.end()) return fail(stale_review_error("selected stash"));
  return std::move(*found);
}

// Finds the entry's current position, checks that the position still resolves to the same object,
// drops it, then lists again to confirm. A mismatch before the drop returns with nothing removed.
Result<void, GitOpError> drop_stash_by_oid(const std::filesystem::path& folder, const std::string& oid) {
  using namespace stash_operations_detail;
  QZ_TRY(const ExpertStashEntry entry, find_stash_by_oid(folder, oid));
  // The selector is a position: it must still name this very object.
  if (git_stdout_trimmed(folder, {"rev-parse", "--verify", "--end-of-options", entry.selector}) != entry.oid) {
    return fail(stale_review_error("stash stack"));
  }
  // Git's drop accepts a stash position and not a bare object id, which is why the check above has
  // to come first.
  GitTextOutput dropped = run_git_text(folder, {"stash", "drop", entry.selector});
  if (!dropped.success) {
    return fail(unknown_git_failure("Couldn't remove the selected stash.", std::move(dropped.stderr_text)));
  }
  QZ_TRY(const std::vector<ExpertStashEntry> after, list_stash_entries(folder));
  if (lists_stash(after, entry.oid)) {
    return fail(build_git_failure(GitOpErrorKind::kStalePreview,
                                  "Git did not remove the reviewed stash. Refresh the stash list.",
                                  "immutable stash object remains in refs/stash reflog"));
  }
  return {};
}

// The order matters: the proof check supplies the file list that the clean-tree check reads, and
// both come before git touches any file. The stash entry itself is never removed here.
Result<GitStateProof, GitOpError> apply_stash_by_oid(const std::filesystem::path& folder, const std::string& oid,
                                                     const GitStateProof& expected_proof) {
  QZ_TRY(const GitChanges fresh, ensure_state_proof_unchanged(folder, expected_proof));
  QZ_TRY_VOID(require_clean_working_tree(fresh.files, "applying a stash"));
  // Git would apply any commit shaped like a stash, so this lookup is what limits the call to an
  // entry in the list.
  QZ_TRY(const ExpertStashEntry entry, find_stash_by_oid(folder, oid));
  // By the object itself, never by its position.
  CheckoutRewriteRun run = run_checkout_rewrite(folder, {"stash", "apply", "--index", entry.oid});
  if (!run.output.success) {
    // The conflicted paths decide the error kind: one or more gives mergeConflict and carries the
    // paths, none gives unknown.
    std::vector<std::string> conflicted = list_conflicted_files(folder);
    const GitOpErrorKind kind = conflicted.empty() ? GitOpErrorKind::kUnknown : GitOpErrorKind::kMergeConflict;
    return fail(build_git_failure(kind, "Git couldn't apply the selected stash cleanly. The stash was kept.",
                                  std::move(run.error_text), std::move(conflicted)));
  }
  // The apply changed the checkout, so the proof checked at the start no longer describes it and a
  // new one is captured.
  QZ_TRY(GitChanges applied, require_git_repository(folder));
  return std::move(applied.proof);
}

Result<std::vector<ExpertStashEntry>, GitOpError> list_git_stashes(const std::filesystem::path& folder) {
  QZ_TRY_VOID(require_git_repository(folder));
  return list_stash_entries(folder);
}

// Git does not report the new stash's id in a form used here, so the ids listed before and after
// the push are compared and the one not known before is taken as the new stash.
Result<ExpertStashResult, GitOpError> create_git_stash(const std::filesystem::path& folder, const std::string& message,
                                                       bool include_untracked, const GitStateProof& expected_proof) {
  QZ_TRY(RepositoryReservation reservation, reserve_repository_for_operation(folder));
  QZ_TRY(const GitChanges fresh, ensure_state_proof_unchanged(folder, expected_proof));
  if (fresh.files.empty()) {
    return fail(build_git_failure(GitOpErrorKind::kNothingToCommit, "There are no local changes to stash."));
  }
  // A blank message is allowed and comes back empty; -m is then left out below and git writes its
  // default message.
  QZ_TRY(const std::string text, validate_git_message_text(message, "stash message", true));
  // Must be read before the push, or the new stash would already count as known.
  QZ_TRY(const std::vector<ExpertStashEntry> before, list_stash_entries(folder));
  std::set<std::string> known;
  for (const ExpertStashEntry& entry : before) known.insert(entry.oid);

  GitArgs args = {"stash", "push"};
  if (include_untracked) args.emplace_back("--include-untracked");
  if (!text.empty()) args.insert(args.end(), {"-m", text});
  CheckoutRewriteRun run = run_checkout_rewrite(folder, args);
  if (!run.output.success) return fail(unknown_git_failure("Couldn't stash the reviewed changes.", run.error_text));

  QZ_TRY(std::vector<ExpertStashEntry> after, list_stash_entries(folder));
  // Git puts a new stash first, so the cap on listed stashes cannot hide it. Git can also succeed
  // without saving anything, for instance when only untracked files exist and they were not
  // included; then no unknown id turns up and the call fails.
  auto created = std::ranges::find_if(after, [&](const ExpertStashEntry& entry) { return !known.contains(entry.oid); });
  if (created == after.end()) {
    return fail(build_git_failure(GitOpErrorKind::kStalePreview,
                                  "Git reported a stash but Quillarbor could not identify its immutable object. "
                                  "Review the stash list before continuing.",
                                  std::move(run.output.stdout_text)));
  }
  QZ_TRY(GitChanges stashed, require_git_repository(folder));
  return ExpertStashResult{"Saved the reviewed changes in a stash.", std::move(*created), std::move(stashed.proof)};
}

Result<ExpertStashResult, GitOpError> apply_git_stash(const std::filesystem::path& folder, const std::string& oid,
                                                      const GitStateProof& expected_proof) {
  QZ_TRY(RepositoryReservation reservation, reserve_repository_for_operation(folder));
  QZ_TRY(GitStateProof proof, apply_stash_by_oid(folder, oid, expected_proof));
  // A failed lookup does not turn the finished apply into an error; the result just has no stash
  // entry.
  auto kept = find_stash_by_oid(folder, oid);
  return ExpertStashResult{"Applied the reviewed stash. The stash entry was kept.",
                           kept ? std::optional(std::move(*kept)) : std::nullopt, std::move(proof)};
}

// Applies first and drops only after that succeeded, so a conflict leaves the stash in the list.
Result<ExpertStashResult, GitOpError> pop_git_stash(const std::filesystem::path& folder, const std::string& oid,
                                                    const GitStateProof& expected_proof) {
  QZ_TRY(RepositoryReservation reservation, reserve_repository_for_operation(folder));
  QZ_TRY(GitStateProof proof, apply_stash_by_oid(folder, oid, expected_proof));
  // The drop's error kind and raw text are passed on, but its message is replaced, because the
  // caller must learn that the files have already changed.
  if (auto dropped = drop_stash_by_oid(folder, oid); !dropped) {
    return fail(build_git_failure(dropped.error().kind,
                                  "The stash was applied, but Git could not drop the stash entry. Your files are "
                                  "present and the stash was kept.",
                                  std::move(dropped.error().raw)));
  }
  return ExpertStashResult{"Popped the reviewed stash.", std::nullopt, std::move(proof)};
}

// Unlike apply and pop, this does not ask for a clean tree, since dropping an entry leaves the
// working files alone.
Result<ExpertStashResult, GitOpError> drop_git_stash(const std::filesystem::path& folder, const std::string& oid,
                                                     const GitStateProof& expected_proof) {
  QZ_TRY(RepositoryReservation reservation, reserve_repository_for_operation(folder));
  QZ_TRY_VOID(ensure_state_proof_unchanged(folder, expected_proof));
  QZ_TRY_VOID(drop_stash_by_oid(folder, oid));
  QZ_TRY(GitChanges dropped, require_git_repository(folder));
  return ExpertStashResult{"Removed the reviewed stash.", std::nullopt, std::move(dropped.proof)};
}

}  // namespace qz::git
