#pragma once
// What a repository's own configuration names to run: the configuration an
// agent can write (the repository's config file, its worktree's
// config.worktree and the files they include, all in or reachable from the
// git folder), as opposed to the user's global and system files. Read with
// "git rev-parse" and "git config --show-scope --get-regexp" (the real git
// on the search path) and kept per folder while every file it came from is
// the same one (device, inode, size, modification and change times) or, for
// a configuration file, holds the very bytes git read (git writes its config
// file anew, unchanged, when a branch is deleted), and the folder's ".git"
// entry is the same one, so a repository whose configuration did not change
// costs a few stat calls per run. A configuration that
// includes files by branch ("includeIf.onbranch:") is read for every run.
// The cache's lock is a leaf of the lock order, held for one look-up or
// insert and never while git runs; a second look-up of a folder whose
// look-up is running waits for that one's answer. Blocking (may run git twice, or three
// times when files are included).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::git {

struct RepositoryConfigPrograms {
  // Filter drivers with a clean, smudge or process command; sorted, once each.
  std::vector<std::string> filters = {};
  // Those of them with a clean or process command (they change what is stored).
  std::vector<std::string> clean_filters = {};
  // Merge drivers with a driver command; sorted, once each.
  std::vector<std::string> merge_drivers = {};
  // The signing keys set ("gpg.program", "gpg.<format>.program",
  // "gpg.ssh.defaultkeycommand"), lower-case as git prints them; sorted.
  std::vector<std::string> signing_keys = {};

  [[nodiscard]] bool empty() const { return filters.empty() && merge_drivers.empty() && signing_keys.empty(); }

  friend bool operator==(const RepositoryConfigPrograms&, const RepositoryConfigPrograms&) = default;
};

// What the configuration seen from `folder` names at the scopes "local" and
// "worktree". Nothing for a folder outside any repository. A runner failure
// (folder missing, time-out) is passed on as it is; a configuration git
// cannot read fails with "failed to run git: could not read the repository's
// Git configuration: <git's message>".
Result<RepositoryConfigPrograms, GitRunError> read_repository_config_programs(const std::filesystem::path& folder);

// After git moved the work tree at `from` to `to` ("git worktree move"):
// what was read for `from` is kept for `to` too, when its ".git" entry is the
// very file that was looked at (moved with its folder, not rewritten) and the
// configuration files are unchanged, so the moved tree is not asked again.
// Otherwise nothing is kept and the first run in `to` reads as usual.
void carry_repository_programs(const std::filesystem::path& from, const std::filesystem::path& to);

// After "git worktree add" made `worktree` from the repository of
// `project`: the answer read for `project` is kept for `worktree` too, when
// it rests on the repository's shared config file alone (no included file,
// no config.worktree on either side) and the new ".git" file points into
// that repository, since then both read the very same entries. Otherwise
// nothing is kept and the first run in `worktree` reads as usual.
void share_repository_programs_with_new_worktree(const std::filesystem::path& project,
                                                 const std::filesystem::path& worktree);

// One entry of "git config -z --show-scope --show-origin --get-regexp".
struct GitConfigListingEntry {
  std::string scope;   // "local", "worktree", "global", "system", "command"
  std::string origin;  // "file:<path>" (relative to git's working folder), ...
  std::string key;     // section and variable lower-case, subsection as written
  std::string value;
};

// The entries of that listing; a truncated last entry is left out.
[[nodiscard]] std::vector<GitConfigListingEntry> parse_config_listing(std::string_view listing);

// The programs named by the entries of the scopes "local" and "worktree".
[[nodiscard]] RepositoryConfigPrograms programs_named_by(const std::vector<GitConfigListingEntry>& entries);

}  // namespace qz::git
