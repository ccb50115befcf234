/*
 * Counts the added and removed lines of each file in one commit from git show's numstat output.
 * The given name is first resolved by git, and parse_numstat_z then splits the output into lines
 * that are checked one at a time. The totals keep growing after the file list has stopped at
 * kMaxDiffFiles.
 */
#include "git/diffs/commit_stat.hpp"

#include <charconv>

#include "core/white_space.hpp"
#include "git/diffs/git_diff_result.hpp"
#include "git/history/diff_listing.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace commit_stat_detail {

// An unsigned decimal count; a leading "+" is accepted.
std::optional<std::uint64_t> parse_count(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The whole field must be digits: "12" and "+12" give 12, while "12x" and a lone "+" give
  // nothing.
  if (field.empty() || error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace commit_stat_detail

CommitStat read_commit_stat(const std::filesystem::path& project, const std::string& hash) {
  using commit_stat_detail::parse_count;
  const std::string wanted(trim_white_space(hash));
  if (wanted.empty()) return {};
  if (git_stdout_trimmed(project, {"rev-parse", "--is-inside-work-tree"}) != "true") return {};
  const auto commit = git_stdout_trimmed(project, {"rev-parse", "--verify", "--quiet", "--end-of-options", wanted});
  if (!commit) return {};
  // "-z": paths arrive unquoted, a rename as its own old and new fields.
  const auto output = run_git_raw(
      project, {"show", "--numstat", "-z", "--format=", "-M", "-m", "--first-parent", "--end-of-options", *commit});
  CommitStat stat;
  for (const auto& line : parse_numstat_z(output.value_or(""))) {
    const std::string path(trim_white_space(line.path));
    if (path.empty()) continue;
    CommitStatFile file{.path = path};
    const auto added = trim_white_space(line.added);
    const auto removed = trim_white_space(line.removed);
    // Numstat prints "-" in place of counts for a binary file, so its counts stay null and it adds
    // to total_files only.
    if (added == "-" || removed == "-") {
      file.binary = true;
    } else {
      file.insertions = parse_count(added);
      file.deletions = parse_count(removed);
      // A line with an unreadable count is dropped before it changes a total.
      if (!file.insertions || !file.deletions) continue;
      stat.insertions += *file.insertions;
      stat.deletions += *file.deletions;
    }
    ++stat.total_files;
    if (stat.files.size() < kMaxDiffFiles) stat.files.push_back(std::move(file));
  }
  return stat;
}

}  // namespace qz::git
