#pragma once
// The frame every expert git command shares: the repository reservation and
// the guard checks, each failing with the GitOpError the interface shows.
//
// A write runs, in this order:
//
//   QZ_TRY(auto reservation, reserve_repository_for_operation(repo));  // nothing before it; held to the end
//   QZ_TRY(GitChanges fresh, ensure_state_proof_unchanged(repo, expected));  // or the feature's own proof
//   QZ_TRY_VOID(require_clean_working_tree(fresh.files, "rebasing"));
//   QZ_TRY_VOID(require_no_history_operation(repo));                   // sequencer_state.hpp
//   QZ_TRY(std::string commit, resolve_commit_id(repo, id));
//   ... the feature's git runs ...
//
// Reads take no reservation: they capture a proof before and after their
// lists and accept only when both agree (at most three attempts).
//
// Every git value (commit, branch, tag, remote) goes after
// "--end-of-options" in the runs here, although the guards already refuse
// a leading "-". Blocking: call from the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/changes/git_changes.hpp"
#include "git/guards/write_guards.hpp"
#include "git/records/expert_records.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// The worktree lifecycle lock file, then the repository's mutex, both waited
// for without a limit. Fails (unknown, "Couldn't safely reserve this
// repository for the Git operation.", raw "Could not lock worktree
// lifecycle: ...") only when the lock file cannot be used.
Result<RepositoryReservation, GitOpError> reserve_repository_for_operation(const std::filesystem::path& folder);

// The fresh change set with its proof; a folder outside any work tree (a
// .git folder, a bare repository, git missing) is notARepo "This folder is
// not a Git repository."; capture failures pass through.
Result<GitChanges, GitOpError> require_git_repository(const std::filesystem::path& folder);

// The fresh change set when its proof equals `expected` byte for byte;
// otherwise stalePreview "The repository state changed after it was
// reviewed. Refresh Git and try again.".
Result<GitChanges, GitOpError> ensure_state_proof_unchanged(const std::filesystem::path& folder,
                                                            const GitStateProof& expected);

// stalePreview "The <phrase> changed after it was reviewed. Refresh Git and try again.".
[[nodiscard]] GitOpError stale_review_error(std::string_view phrase);

// dirtyTree "Commit, stash, or discard local changes before <action>." with
// every changed path (untracked and conflicted ones too) in `files`.
Result<void, GitOpError> require_clean_working_tree(const std::vector<GitChangeEntry>& changes,
                                                    std::string_view action);

// 7 to 64 ASCII hexadecimal digits, either case.
[[nodiscard]] bool is_object_id_text(std::string_view text);

// The full id of the commit `id` names (an annotated tag's id gives its
// commit). invalidName "The selected commit id is invalid." without running
// git when the text is no id; branchNotFound "The selected commit no longer
// exists." when git cannot resolve it to a commit.
Result<std::string, GitOpError> resolve_commit_id(const std::filesystem::path& folder, const std::string& id);

// git check-ref-format on the full ref name; invalidName "The <label> name is
// invalid." (a leading "-" or a NUL refused before git runs).
Result<void, GitOpError> check_ref_name(const std::filesystem::path& folder, const std::string& full_ref,
                                        std::string_view label);

// The commit the target resolves to now, when it is still the reviewed
// `oid`: branchNotFound "The selected ref '<name>' no longer exists." when
// it is gone, stalePreview "The selected Git ref changed ..." when it moved.
Result<std::string, GitOpError> resolve_ref_target(const std::filesystem::path& folder, const ExpertRefTarget& target);

// True when some remote's HEAD points at `<remote>/<branch>`. False when git fails.
[[nodiscard]] bool is_remote_default_branch(const std::filesystem::path& folder, std::string_view branch);

// The unmerged paths in git's order, as text; empty when git fails.
[[nodiscard]] std::vector<std::string> list_conflicted_files(const std::filesystem::path& folder);

// Where git keeps `name` of the git folder (a linked worktree's own files
// included), absolute. unknown "Couldn't inspect Git's in-progress operation
// state." with git's standard error when git cannot say.
Result<std::filesystem::path, GitOpError> resolve_git_path(const std::filesystem::path& folder, std::string_view name);
[[nodiscard]] bool git_path_exists(const std::filesystem::path& folder, std::string_view name);
// The trimmed text of that file; nothing when it cannot be resolved or read,
// is not a regular file (a FIFO never blocks the read), is reached through a
// link that leaves the git folder, is not UTF-8 or is blank.
[[nodiscard]] std::optional<std::string> read_git_path_text(const std::filesystem::path& folder,
                                                            std::string_view name);

}  // namespace qz::git
