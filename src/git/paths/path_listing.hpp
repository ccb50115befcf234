#pragma once
// Asking git for output that names paths, and reading it. Left to itself git
// writes a name holding a byte above 0x7F, a line feed, a tab, a double
// quote or a backslash as a C-quoted text ("caf\303\251.txt"), which names
// no file. So every listing is read in its "-z" form, where each name is its
// own bytes ended by a NUL: never quoted, never trimmed, never split at a
// line feed. Output that has no "-z" form (a patch, "diff --check") is asked
// for with_unquoted_paths: git then writes bytes above 0x7F as they are and
// still quotes the names a line reader could not split.
//
// The bytes are what later git runs and file reads take; text for the
// interface goes through to_valid_utf8 (core/utf8.hpp), so an answer stays
// UTF-8 for a name that is not.
//
//   GitListing listed = run_git_listing(repo, {"diff", "--name-only", "-z", "--"});
//   for (std::string& name : split_nul_fields(listed.bytes)) ...   // history/diff_listing.hpp

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git/runner/git_wrappers.hpp"

namespace qz::git {

// "-c core.quotePath=false" ahead of `args` (the subcommand and its options).
[[nodiscard]] GitArgs with_unquoted_paths(GitArgs args);

struct GitListing {
  std::string bytes = {};       // standard output exactly as git wrote it
  std::string error_text = {};  // trimmed standard error; the runner's text when git did not finish
  bool success = false;         // git ran and exited 0
};

// Runs git (10 s) as run_git_text does, but standard output is neither
// decoded nor trimmed: a NUL-separated listing keeps every byte of every
// name, a name that starts or ends with a blank included. Never fails.
// `programs` kCheckoutFilters for a comparison of a user's checkout files
// that must see them as the user's git does.
[[nodiscard]] GitListing run_git_listing(const std::filesystem::path& folder, const GitArgs& args,
                                         RepositoryPrograms programs = RepositoryPrograms::kOff);

// The names of a NUL-separated listing as display text (ill-formed bytes
// replaced by U+FFFD), empty pieces left out, in git's order.
[[nodiscard]] std::vector<std::string> display_path_list(std::string_view listing);

}  // namespace qz::git
