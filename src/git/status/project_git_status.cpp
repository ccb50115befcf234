#include "git/status/project_git_status.hpp"

#include <limits>
#include <set>
#include <string_view>

#include "git/paths/path_listing.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace project_git_status_detail {

void insert_nul_separated(std::set<std::string>& paths, std::string_view listing) {
  std::size_t start = 0;
  while (start < listing.size()) {
    const auto end = listing.find('\0', start);
    const auto piece = listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) paths.emplace(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace project_git_status_detail

ProjectGitBranch read_git_branch(const std::filesystem::path& folder) {
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return {};
  auto branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  if (!branch) branch = git_stdout_trimmed(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  return {.is_git_repo = true, .branch = std::move(branch)};
}

ProjectGitStatus read_git_status(const std::filesystem::path& folder) {
  ProjectGitBranch branch = read_git_branch(folder);
  if (!branch.is_git_repo) return {.path_exists = true};
  const bool has_head = git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD"}).has_value();
  const GitArgs tracked = has_head ? GitArgs{"diff", "--name-only", "-z", "HEAD", "--"}
                                   : GitArgs{"diff", "--cached", "--name-only", "-z", "--"};
  // Counted by git's bytes: two names that read the same as text are two files.
  std::set<std::string> paths;
  for (const GitArgs& args : {tracked, GitArgs{"ls-files", "--others", "--exclude-standard", "-z", "--"}}) {
    if (GitListing listed = run_git_listing(folder, args); listed.success) {
      project_git_status_detail::insert_nul_separated(paths, listed.bytes);
    }
  }

  ProjectGitStatus status{.path_exists = true, .is_git_repo = true, .branch = std::move(branch.branch)};
  status.uncommitted_changes = static_cast<std::uint32_t>(
      std::min<std::size_t>(paths.size(), std::numeric_limits<std::uint32_t>::max()));
  status.last_commit_time = git_stdout_trimmed(folder, {"log", "-1", "--format=%cI"});
  if (auto upstream = git_stdout_trimmed(folder, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"})) {
    status.last_push_time = git_stdout_trimmed(folder, {"log", "-1", "--format=%cI", "--end-of-options", *upstream});
  }
  return status;
}

}  // namespace qz::git
