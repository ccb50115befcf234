/*
 * Lists local and remote-tracking branches by running git for-each-ref and handing each output
 * line to the shared line parsers; lines they reject are left out. The short form carries a graph
 * lane, the detailed form the commit date and the worktree that has the branch checked out. A
 * separate reader compares HEAD with its upstream. Git failures are not reported: a failed listing
 * is read as empty output, and an upstream status that cannot be read returns with the fields
 * filled so far.
 */
#include "git/branches/branch_list.hpp"

#include <charconv>

#include "core/white_space.hpp"
#include "git/branch_ref_line.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/worktree_list.hpp"

namespace qz::git {
namespace branch_list_detail {

// The fields must stay in the order that parse_branch_line expects. Git forbids control characters
// in reference names, so the separator cannot appear inside a name.
constexpr const char* kBranchRefFormat =
    "--format=%(refname)\x1f%(refname:short)\x1f%(upstream:short)\x1f%(upstream:track)\x1f%(objectname)\x1f%(HEAD)";

// The same six fields as above with the date added as the seventh, so a change to one format has
// to be made in both.
constexpr const char* kBranchDetailFormat =
    "--format=%(refname)\x1f%(refname:short)\x1f%(upstream:short)\x1f%(upstream:track)\x1f%(objectname)\x1f%(HEAD)"
    "\x1f%(committerdate:iso-strict)";

// The non-empty lines of git's output, a CR before each LF dropped.
std::vector<std::string_view> output_lines(std::string_view output) {
  // The views point into the caller's text, which has to outlive them; both callers keep it in a
  // local string during their loop.
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The text must be a number from end to end: "3" gives 3, while "3x", an empty text or a value
// beyond 32 bits gives 0.
std::uint32_t count_or_zero(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace branch_list_detail

std::vector<BranchGraphBranch> list_branch_refs(const std::filesystem::path& folder,
                                                const std::vector<BranchGraphCommit>& commits) {
  // The parser looks up a branch's tip among these pairs. A tip outside the listed commits gets
  // lane 0, and so does each branch when read_branch_list passes no commits.
  std::vector<CommitLane> lanes;
  lanes.reserve(commits.size());
  for (const auto& commit : commits) lanes.push_back({commit.hash, static_cast<std::int32_t>(commit.lane)});
  const std::string output =
      run_git_raw(folder, {"for-each-ref", branch_list_detail::kBranchRefFormat, "refs/heads", "refs/remotes"})
          .value_or("");
  std::vector<BranchGraphBranch> branches;
  for (const std::string_view line : branch_list_detail::output_lines(output)) {
    auto parsed = parse_branch_line(line, lanes);
    if (!parsed) continue;
    branches.push_back({.name = std::move(parsed->name),
                        .is_current = parsed->is_current,
                        .is_remote = parsed->is_remote,
                        .upstream = std::move(parsed->upstream),
                        .ahead = parsed->ahead,
                        .behind = parsed->behind,
                        .tip = std::move(parsed->commit_id),
                        .lane = static_cast<std::uint32_t>(parsed->lane)});
  }
  return branches;
}

std::vector<BranchGraphBranch> read_branch_list(const std::filesystem::path& folder) {
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return {};
  return list_branch_refs(folder, {});
}

std::vector<BranchDetail> read_branch_details(const std::filesystem::path& folder) {
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return {};
  // Git does the sorting, newest commit first, and the loop below keeps that order.
  const std::string output = run_git_raw(folder, {"for-each-ref", "--sort=-committerdate",
                                                  branch_list_detail::kBranchDetailFormat, "refs/heads",
                                                  "refs/remotes"})
                                 .value_or("");
  std::vector<CheckedOutBranch> checked_out;
  for (auto& worktree : read_worktree_list(folder)) {
    // A worktree on a detached HEAD has no branch to match. Prunable is git's mark for a record it
    // may clean up, for example because the directory is gone, so its path is not offered as a
    // checkout.
    if (worktree.prunable || !worktree.branch) continue;
    // The 1 for the main worktree passes through the parser unchanged and comes back as
    // worktree_flag, from which is_main_checkout is set below.
    checked_out.push_back({std::move(*worktree.branch), std::move(worktree.path), worktree.is_main ? std::uint8_t{1}
                                                                                                   : std::uint8_t{0}});
  }
  std::vector<BranchDetail> details;
  for (const std::string_view line : branch_list_detail::output_lines(output)) {
    auto parsed = parse_detailed_branch_line(line, checked_out);
    if (!parsed) continue;
    details.push_back({.name = std::move(parsed->name),
                       .is_current = parsed->is_current,
                       .is_remote = parsed->is_remote,
                       .upstream = std::move(parsed->upstream),
                       .ahead = parsed->ahead,
                       .behind = parsed->behind,
                       .tip = std::move(parsed->commit_id),
                       .last_commit_ts = std::move(parsed->committer_date),
                       .checked_out_in = std::move(parsed->worktree_path),
                       .is_main_checkout = parsed->worktree_flag != 0});
  }
  return details;
}

UpstreamStatus read_upstream_status(const std::filesystem::path& folder) {
  UpstreamStatus status;
  status.remote_exists = git_stdout_trimmed(folder, {"remote"}).has_value();
  // Git fails here when HEAD is detached or its branch has no upstream, so a missing name doubles
  // as the test for has_upstream.
  status.upstream_name = git_stdout_trimmed(folder, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  status.has_upstream = status.upstream_name.has_value();
  if (!status.has_upstream) return status;
  // With three dots and --left-right git counts the commits found on one side only, HEAD's first.
  // "2<tab>5" means HEAD has 2 commits the upstream lacks and lacks 5 of the upstream's: ahead 2,
  // behind 5.
  const auto counts = git_stdout_trimmed(folder, {"rev-list", "--left-right", "--count", "HEAD...@{upstream}"});
  if (!counts) return status;
  const std::string_view text(*counts);
  const auto gap = text.find_first_of(" \t");
  status.ahead = branch_list_detail::count_or_zero(text.substr(0, gap));
  // The rest still begins with the tab, at which from_chars would fail and give 0, so it is
  // trimmed first.
  if (gap != std::string_view::npos) status.behind = branch_list_detail::count_or_zero(trim_white_space(text.substr(gap)));
  return status;
}

}  // namespace qz::git
