/*
 * Runs git for output that names paths, keeping the raw bytes apart from the display text made of
 * them.
 */
#include "git/paths/path_listing.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/history/diff_listing.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::git {

GitArgs with_unquoted_paths(GitArgs args) {
  // An option of git itself must precede the subcommand: {"diff"} becomes {"-c",
  // "core.quotePath=false", "diff"}.
  args.insert(args.begin(), {"-c", "core.quotePath=false"});
  return args;
}

GitListing run_git_listing(const std::filesystem::path& folder, const GitArgs& args, RepositoryPrograms programs) {
  auto run = run_contained_git({.folder = folder, .args = args, .repository_programs = programs}, kGitReadLimit);
  // success stays false by default.
  if (!run.has_value()) return GitListing{.error_text = std::move(run.error().text)};
  return GitListing{.bytes = std::move(run->out),
                    .error_text = std::string(trim_white_space(to_valid_utf8(run->err))),
                    .success = run->exit_code == 0};
}

std::vector<std::string> display_path_list(std::string_view listing) {
  std::vector<std::string> names = split_nul_fields(listing);
  // Names differing only in ill-formed bytes can become equal here.
  for (std::string& name : names) name = to_valid_utf8(name);
  return names;
}

}  // namespace qz::git
