#pragma once
// Git runs against a private index file (GIT_INDEX_FILE), never the live
// one: the tree id of an index copy, and `git apply --cached` into one.
//
// They go through the contained runner with the long limit: the index may
// be large, but nothing that holds `index.lock` may wait on git forever.
// Blocking: call from the blocking pool.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::git {

// `git <args>` in `repo` with GIT_INDEX_FILE=`index_file`. Fails only when
// git could not run to its end (the runner's text); an exit code other
// than 0 is output. `programs` kCheckoutFilters for a store whose tree is
// committed, so a filtered file is hashed in its clean form.
Result<GitRunOutput, std::string> run_git_with_index_file(
    const std::filesystem::path& repo, const std::filesystem::path& index_file, std::vector<std::string> args,
    RepositoryPrograms programs = RepositoryPrograms::kOff);

// The tree id `git write-tree` reports for `index_file` (trimmed). A
// failing git gives its trimmed standard error, or "git write-tree failed"
// when that is empty (and when git printed no id).
Result<std::string, std::string> write_tree_from_index_file(const std::filesystem::path& repo,
                                                            const std::filesystem::path& index_file);

// The trimmed, leniently decoded standard error of a failed run, or
// `fallback` when git said nothing.
[[nodiscard]] std::string git_failure_text(const GitRunOutput& output, std::string_view fallback);

}  // namespace qz::git
