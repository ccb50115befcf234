#include "git/status/project_git_status.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "git/paths/path_listing.hpp"
#include "git/paths/repository_layout.hpp"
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

// The space-separated field `index` of a status record (the last field,
// a path, may hold spaces: ask for it with `rest`).
std::optional<std::string_view> status_field(std::string_view record, std::size_t index, bool rest = false) {
  for (std::size_t i = 0; i < index; ++i) {
    const auto space = record.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    record.remove_prefix(space + 1);
  }
  return rest ? record : record.substr(0, record.find(' '));
}

// What one "git status --porcelain=v2 --branch -z --untracked-files=all"
// says for the summary.
struct StatusSummary {
  std::optional<std::string> head;
  std::optional<std::string> branch;  // "HEAD" when detached
  std::optional<std::string> upstream;  // only when its commit is there
  std::set<std::string> paths;          // differing from HEAD, or untracked
};

// `prefix` is the folder's place below the top level ("" or ending in "/"):
// git diff names a tracked change anywhere in the repository, while
// ls-files --others, run in the folder, names only the untracked files
// below it, and the summary counts the same.
StatusSummary summarize_status(std::string_view output, std::string_view prefix) {
  StatusSummary summary;
  std::optional<std::string> upstream;
  bool upstream_present = false;
  std::vector<std::string_view> records;
  while (!output.empty()) {
    const auto end = output.find('\0');
    records.push_back(output.substr(0, end));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view record = records[i];
    if (record.starts_with("# branch.oid ")) {
      if (record.substr(13) != "(initial)") summary.head = std::string(record.substr(13));
    } else if (record.starts_with("# branch.head ")) {
      const auto name = record.substr(14);
      summary.branch = name == "(detached)" ? std::string("HEAD") : std::string(name);
    } else if (record.starts_with("# branch.upstream ")) {
      upstream = std::string(record.substr(18));
    } else if (record.starts_with("# branch.ab ")) {
      upstream_present = true;
    } else if (record.starts_with("1 ") || record.starts_with("2 ")) {
      const bool renamed = record.starts_with("2 ");
      const auto path = status_field(record, renamed ? 9 : 8, true);
      if (renamed) ++i;  // the source path; the rename counts as its new name
      if (!path) continue;
      // Only the index has it and the file is gone: HEAD and the work tree agree.
      if (summary.head && status_field(record, 3) == "000000" && status_field(record, 5) == "000000") continue;
      summary.paths.emplace(*path);
    } else if (record.starts_with("u ")) {
      if (const auto path = status_field(record, 10, true)) summary.paths.emplace(*path);
    } else if (record.starts_with("? ")) {
      if (const auto path = record.substr(2); path.starts_with(prefix)) summary.paths.emplace(path);
    }
  }
  if (upstream_present) summary.upstream = std::move(upstream);
  return summary;
}

// The committer dates of HEAD and of the upstream commit, from one
// "git show -s"; git shows a commit named twice once.
void read_commit_times(const std::filesystem::path& folder, const StatusSummary& summary, ProjectGitStatus& status) {
  GitArgs args = {"show", "-s", "--format=%H %cI", "--end-of-options"};
  if (summary.head) args.push_back("HEAD");
  if (summary.upstream) args.push_back(*summary.upstream);
  if (args.size() == 4) return;
  const auto shown = run_git_raw(folder, args);
  if (!shown) return;
  std::vector<std::pair<std::string, std::string>> lines;  // id, date
  std::string_view rest = *shown;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    if (const auto space = line.find(' '); space != std::string_view::npos && space + 1 < line.size()) {
      lines.emplace_back(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.empty()) return;
  if (summary.head) {
    const auto head = std::ranges::find(lines, *summary.head, &std::pair<std::string, std::string>::first);
    if (head != lines.end()) status.last_commit_time = head->second;
    if (summary.upstream) {
      const auto other = std::ranges::find_if(lines, [&](const auto& line) { return line.first != *summary.head; });
      status.last_push_time = other != lines.end() ? other->second : status.last_commit_time;
    }
  } else {
    status.last_push_time = lines.front().second;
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
  using namespace project_git_status_detail;
  const auto layout = discover_work_tree(folder);
  if (!layout) return {.path_exists = true};
  // One status run for the branch, the upstream and the changed paths, one
  // show for the two dates.
  const auto listed = run_git_raw(folder, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"});
  if (listed) {
    StatusSummary summary = summarize_status(*listed, layout->prefix);
    ProjectGitStatus status{.path_exists = true, .is_git_repo = true, .branch = std::move(summary.branch)};
    status.uncommitted_changes = static_cast<std::uint32_t>(
        std::min<std::size_t>(summary.paths.size(), std::numeric_limits<std::uint32_t>::max()));
    read_commit_times(folder, summary, status);
    return status;
  }
  return read_git_status_step_by_step(folder);
}

ProjectGitStatus read_git_status_step_by_step(const std::filesystem::path& folder) {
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
