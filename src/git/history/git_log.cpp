/*
 * Runs git log for two views of history and turns the output into commits. Both readers bound the
 * count, build the arguments and hand them to one helper, which runs git and gives the text to the
 * parser. A failed git call and a log without a usable line both come back as an empty list, so a
 * caller cannot tell them apart.
 */
#include "git/history/git_log.hpp"

#include <algorithm>

#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace git_log_detail {

std::uint32_t clamp_count(std::uint32_t requested, std::uint32_t most) {
  // With a limit of 50, 0 becomes 1, 7 stays 7 and 900 becomes 50.
  return std::clamp<std::uint32_t>(requested, 1, most);
}

std::vector<EvidenceCommit> read_evidence_log(const std::filesystem::path& folder, const GitArgs& args) {
  const auto output = git_stdout_trimmed(folder, args);
  return output ? parse_evidence_log(*output) : std::vector<EvidenceCommit>{};
}

}  // namespace git_log_detail

std::vector<EvidenceCommit> parse_evidence_log(std::string_view output) {
  std::vector<EvidenceCommit> commits;
  std::size_t start = 0;
  // The last line sets start to size + 1, and that value ends the loop; text ending in a line feed
  // yields one more empty line, skipped below.
  while (start <= output.size()) {
    const auto end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? output.size() + 1 : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    std::string fields[4];
    std::size_t at = 0;
    int filled = 0;
    // Stops at the first missing NUL, so filled below 3 marks a line that is too short.
    for (; filled < 3; ++filled) {
      const auto nul = line.find('\0', at);
      if (nul == std::string_view::npos) break;
      fields[filled] = std::string(line.substr(at, nul - at));
      at = nul + 1;
    }
    if (filled < 3) continue;
    fields[3] = std::string(line.substr(at));
    commits.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3])});
  }
  return commits;
}

std::vector<EvidenceCommit> read_git_log(const std::filesystem::path& folder, std::uint32_t max_commits) {
  const auto count = git_log_detail::clamp_count(max_commits, 50);
  return git_log_detail::read_evidence_log(
      folder, {"log", "--max-count=" + std::to_string(count), std::string(kEvidenceLogFormat)});
}

std::vector<EvidenceCommit> read_merge_commit_range(const std::filesystem::path& folder, const std::string& base_branch,
                                                    const std::string& source_branch, std::uint32_t max_commits) {
  const auto count = git_log_detail::clamp_count(max_commits, 200);
  // Full refs/heads/ names pick the branches even where a tag shares the name; --end-of-options
  // and the closing -- keep the range from being read as an option or a path.
  return git_log_detail::read_evidence_log(
      folder, {"log", "--max-count=" + std::to_string(count), "--no-merges", std::string(kEvidenceLogFormat),
               "--end-of-options", "refs/heads/" + base_branch + "..refs/heads/" + source_branch, "--"});
}

}  // namespace qz::git
