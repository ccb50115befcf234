#pragma once
// The guards every git panel write runs before it touches a repository, and
// the two shapes of its answer. Usual order in a writing command:
//
//   QZ_TRY(auto reservation, reserve_repository(repo));   // held to the end
//   QZ_TRY_VOID(require_work_tree(repo));
//   QZ_TRY_VOID(validate_change_path(path));
//   QZ_TRY(GitChanges changes, capture_git_state_proof(repo));
//   QZ_TRY_VOID(ensure_proof_matches(expected, changes.proof));
//   QZ_TRY(GitChangeEntry entry, find_change_entry(changes.files, path));
//   ... the command's own git work ...
//   return finish_git_change(repo, "Staged 1 file.");
//
// The read-only commands that work on one path use all but the reservation.
// Blocking: call from the blocking pool.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/changes/git_changes.hpp"
#include "git/guards/worktree_lifecycle_lock.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

using RepositoryReservation = WorktreeLifecycleLock;

[[nodiscard]] GitOpError build_git_failure(GitOpErrorKind kind, std::string message, std::string raw,
                                           std::vector<std::string> files);
// The same with no files.
[[nodiscard]] GitOpError build_git_failure(GitOpErrorKind kind, std::string message, std::string raw = {});
// Kind unknown, no files: a step failed and `raw` says how.
[[nodiscard]] GitOpError unknown_git_failure(std::string message, std::string raw);

// The worktree lifecycle lock and the repository's mutex, held until the
// reservation is dropped. Waits without a limit while another holder has
// the lock file. Fails (unknown, "Couldn't safely reserve this repository
// for the Git change.", raw "Could not lock worktree lifecycle: ...") only
// when the lock file cannot be used.
Result<RepositoryReservation, GitOpError> reserve_repository(const std::filesystem::path& folder);

// "git rev-parse --is-inside-work-tree" must print exactly "true"; else
// notARepo "This folder is not a Git repository.".
Result<void, GitOpError> require_work_tree(const std::filesystem::path& folder);

// A repository-relative path from the interface: not empty, no NUL, every
// "/"-separated part a plain name (no root, ".", ".."), and a first part
// other than ".git" in any letter case. invalidName otherwise. Touches no file.
Result<void, GitOpError> validate_change_path(const std::string& path);

// stalePreview "The working tree changed after it was reviewed. ..." when
// the proofs differ.
Result<void, GitOpError> ensure_proof_matches(const GitStateProof& expected, const GitStateProof& current);

// invalidName "This file's name is not valid UTF-8 text, so it can't be
// diffed, staged or discarded here. ..." naming `path`, when `path` is how
// the change list shows an entry whose name is not UTF-8: that text names no
// file, and may stand for several. The interface only ever sends text, so
// such an entry is reached by the commands that take no path (stage all,
// unstage all) or by git itself.
Result<void, GitOpError> refuse_undecodable_selection(const std::vector<GitChangeEntry>& files,
                                                      const std::string& path);

// refuse_undecodable_selection, then the first entry whose path is
// byte-equal to `path`; else stalePreview "That file is no longer part of
// the reviewed changes. ..." naming the path.
Result<GitChangeEntry, GitOpError> find_change_entry(const std::vector<GitChangeEntry>& files, const std::string& path);

// The success answer: the message with the new HEAD and branch (null when
// git cannot tell: no commit yet, detached HEAD). Never fails.
[[nodiscard]] GitOpResult finish_git_change(const std::filesystem::path& folder, std::string message);

}  // namespace qz::git
