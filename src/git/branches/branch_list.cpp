#include "git/branches/branch_list.hpp"

#include <charconv>

#include "core/white_space.hpp"
#include "git/branch_ref_line.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace branch_list_detail {

constexpr const char* kBranchRefFormat =
    "--format=%(refname)\x1f%(refname:short)\x1f%(upstream:short)\x1f%(upstream:track)\x1f%(objectname)\x1f%(HEAD)";

std::uint32_t count_or_zero(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace branch_list_detail

std::vector<BranchGraphBranch> read_branch_list(const std::filesystem::path& folder) {
  std::vector<BranchGraphBranch> branches;
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return branches;
  const std::string output =
      run_git_raw(folder, {"for-each-ref", branch_list_detail::kBranchRefFormat, "refs/heads", "refs/remotes"})
          .value_or("");
  std::size_t start = 0;
  while (start < output.size()) {
    const auto end = output.find('\n', start);
    std::string_view line =
        std::string_view(output).substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? output.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    auto parsed = parse_branch_line(line, {});
    if (!parsed) continue;
    branches.push_back({.name = std::move(parsed->name),
                        .is_current = parsed->is_current,
                        .is_remote = parsed->is_remote,
                        .upstream = std::move(parsed->upstream),
                        .ahead = parsed->ahead,
                        .behind = parsed->behind,
                        .tip = std::move(parsed->commit_id),
                        .lane = 0});
  }
  return branches;
}

UpstreamStatus read_upstream_status(const std::filesystem::path& folder) {
  UpstreamStatus status;
  status.remote_exists = git_stdout_trimmed(folder, {"remote"}).has_value();
  status.upstream_name = git_stdout_trimmed(folder, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  status.has_upstream = status.upstream_name.has_value();
  if (!status.has_upstream) return status;
  const auto counts = git_stdout_trimmed(folder, {"rev-list", "--left-right", "--count", "HEAD...@{upstream}"});
  if (!counts) return status;
  const std::string_view text(*counts);
  const auto gap = text.find_first_of(" \t");
  status.ahead = branch_list_detail::count_or_zero(text.substr(0, gap));
  if (gap != std::string_view::npos) status.behind = branch_list_detail::count_or_zero(trim_white_space(text.substr(gap)));
  return status;
}

}  // namespace qz::git
