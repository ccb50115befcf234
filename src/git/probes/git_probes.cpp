/*
 * Small questions put to git about a checkout: its changes, its HEAD, its unmerged paths and a
 * merge in progress. The yes-or-no probes read git's exit code, where 0 and 1 are both answers and
 * anything else becomes an error carrying git's text. Probes that return a resolved commit put it
 * in lower case, so that ids can be compared as strings.
 */
#include "git/probes/git_probes.hpp"

#include <algorithm>
#include <string_view>

#include "git/guards/write_guards.hpp"
#include "git/paths/path_listing.hpp"
#include "git/records/unsafe_undo_error.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

std::string lower_object_id(std::string id) {
  for (char& c : id) {
    // Only A to Z change; digits and lower-case letters pass as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return id;
}

std::vector<std::string> git_status_porcelain(const std::filesystem::path& folder, RepositoryPrograms programs) {
  // The untrimmed bytes: a record's status column may be a blank, and a
  // name may start or end with one.
  const GitListing printed = run_git_listing(folder, {"status", "--porcelain", "-z"}, programs);
  if (!printed.success) return {};
  return uncommitted_files_from_status_z(printed.bytes);
}

Result<bool, GitOpError> is_ancestor_commit(const std::filesystem::path& folder, const std::string& ancestor,
                                            const std::string& descendant) {
  auto run = run_git_text(folder, {"merge-base", "--is-ancestor", "--end-of-options", ancestor, descendant});
  // Git counts a commit as its own ancestor, so equal ids give true.
  if (run.exit_code == 0) return true;
  if (run.exit_code == 1) return false;
  return fail(unknown_git_failure("Git could not verify the required commit ancestry.", run.stderr_text));
}

Result<std::string, GitOpError> resolve_head_commit(const std::filesystem::path& folder) {
  // On a branch without commits HEAD names nothing to resolve, so this ends in the error below.
  auto run = run_git_text(folder, {"rev-parse", "--verify", "HEAD^{commit}"});
  if (run.success && !run.stdout_text.empty()) return lower_object_id(run.stdout_text);
  return fail(unknown_git_failure("Couldn't verify the merge destination commit.", run.stderr_text));
}

Result<std::vector<std::string>, GitOpError> list_unmerged_paths(const std::filesystem::path& folder) {
  const GitListing run = run_git_listing(folder, {"diff", "--name-only", "--diff-filter=U", "-z", "--"});
  if (!run.success) {
    return fail(unknown_git_failure("Git could not inspect the index for unresolved merge conflicts.",
                                    run.error_text));
  }
  std::vector<std::string> paths = display_path_list(run.bytes);
  // unique drops only neighbouring repeats, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b. Both work on the display text, not on git's bytes.
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

Result<bool, GitOpError> merge_head_exists(const std::filesystem::path& folder) {
  auto run = run_git_text(folder, {"rev-parse", "--quiet", "--verify", "MERGE_HEAD"});
  // The exit code alone decides; the printed id is not used.
  if (run.exit_code == 0) return true;
  if (run.exit_code == 1) return false;
  return fail(unknown_git_failure("Git could not inspect whether a merge is still in progress.", run.stderr_text));
}

Result<std::optional<std::string>, GitOpError> read_merge_head_commit(const std::filesystem::path& folder) {
  auto run = run_git_text(folder, {"rev-parse", "--quiet", "--verify", "MERGE_HEAD^{commit}"});
  // Exit code 0 without an id falls through to the error, so it is not mistaken for the absence of
  // a merge.
  if (run.exit_code == 0 && !run.stdout_text.empty()) return std::optional(lower_object_id(run.stdout_text));
  if (run.exit_code == 1) return std::optional<std::string>();
  return fail(unknown_git_failure("Git could not inspect the merge being resolved.", run.stderr_text));
}

}  // namespace qz::git
