#pragma once
// Moving whole files into and out of the index from the git panel. Each
// command is a guarded write: under the repository reservation it reads a
// fresh change list, refuses when its proof is not the one the caller saw
// (stalePreview), checks the selection against it, then runs git. Order of
// the checks: reservation, repository, change list, proof, selection,
// nothing-to-do, git run; a failure before the git run changes nothing.
// Every pathspec run carries --literal-pathspecs. Blocking (waits for the
// worktree lifecycle lock without a limit, runs git): call from the
// blocking pool.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/changes/git_changes.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

// The selected paths without repeats, in the caller's order. Refuses an
// empty selection (invalidName "Select at least one changed file."), a path
// that fails validate_change_path or refuse_undecodable_selection, and a path
// not in the list (stalePreview naming it), at the first failing path.
Result<std::vector<std::string>, GitOpError> select_changed_paths(const std::vector<std::string>& paths,
                                                                  const std::vector<GitChangeEntry>& files);

// Runs git (10 s); success is finish_git_change with `success_message`,
// failure unknown `failure_message` with git's error as raw.
Result<GitOpResult, GitOpError> run_git_write(const std::filesystem::path& repo, const GitArgs& args,
                                              const std::string& success_message,
                                              const std::string& failure_message);

// The pathspecs' index entries back to HEAD ("reset --mixed"), or, without
// a commit yet, out of the index ("rm --cached"); the files stay on disk.
Result<void, GitOpError> unstage_paths_in_index(const std::filesystem::path& repo,
                                                const std::vector<std::string>& pathspecs);

// "Staged {n} file{s}." ("add -A" of the selection and its rename sources).
Result<GitOpResult, GitOpError> stage_git_paths(const std::filesystem::path& repo,
                                                const std::vector<std::string>& paths,
                                                const GitStateProof& expected_proof);
// "Staged all changes."; refused when the list is empty.
Result<GitOpResult, GitOpError> stage_all_git_changes(const std::filesystem::path& repo,
                                                      const GitStateProof& expected_proof);
// "Unstaged {n} file{s}."; refused at a selected path with nothing staged.
Result<GitOpResult, GitOpError> unstage_selected_paths(const std::filesystem::path& repo,
                                                       const std::vector<std::string>& paths,
                                                       const GitStateProof& expected_proof);
// "Unstaged all files."; refused when nothing is staged. Without a commit
// the index is emptied.
Result<GitOpResult, GitOpError> unstage_all_git_changes(const std::filesystem::path& repo,
                                                        const GitStateProof& expected_proof);

}  // namespace qz::git
