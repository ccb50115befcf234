/*
 * Parses one line of separated ref fields into a branch record, in a short form that adds the
 * graph lane and a detailed form that adds the worktree and committer date. Both split the line
 * first and check the field count before indexing; too few fields, or a remote's `HEAD` entry,
 * give no record.
 */
#include "git/branch_ref_line.hpp"

#include "git/upstream_track.hpp"

namespace qz::git {
namespace {

// Empty fields are kept, so positions hold: with `|` as the separator, `a||b` gives `a`, an empty
// field and `b`. The views point into the caller's line and must not outlive it.
std::vector<std::string_view> split_ref_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t separator = line.find(kRefFieldSeparator);
    fields.push_back(line.substr(0, separator));
    if (separator == std::string_view::npos) break;
    line.remove_prefix(separator + 1);
  }
  return fields;
}

std::optional<std::string> non_empty_ref_field(std::string_view field) {
  if (field.empty()) return std::nullopt;
  return std::string(field);
}

}  // namespace

std::optional<BranchLine> parse_branch_line(std::string_view line, const std::vector<CommitLane>& lanes) {
  const auto fields = split_ref_fields(line);
  if (fields.size() < 6) return std::nullopt;
  const std::string_view full_name = fields[0];
  // A remote's `HEAD`, such as `refs/remotes/origin/HEAD`, points at another branch and is not one
  // itself.
  if (full_name.ends_with("/HEAD")) return std::nullopt;

  BranchLine record;
  record.name = std::string(fields[1]);
  record.upstream = non_empty_ref_field(fields[2]);
  const AheadBehind counts = parse_upstream_track(fields[3]);
  record.ahead = counts.ahead;
  record.behind = counts.behind;
  record.commit_id = std::string(fields[4]);
  // The first entry for the commit wins; without one, the lane keeps its default.
  for (const auto& entry : lanes) {
    if (entry.commit_id == fields[4]) {
      record.lane = entry.lane;
      break;
    }
  }
  record.is_current = fields[5] == "*";
  record.is_remote = full_name.starts_with("refs/remotes/");
  return record;
}

std::optional<DetailedBranchLine> parse_detailed_branch_line(std::string_view line,
                                                             const std::vector<CheckedOutBranch>& checked_out) {
  const auto fields = split_ref_fields(line);
  if (fields.size() < 7) return std::nullopt;
  const std::string_view full_name = fields[0];

  DetailedBranchLine record;
  if (full_name.starts_with("refs/remotes/")) {
    if (full_name.ends_with("/HEAD")) return std::nullopt;
    record.name = std::string(fields[1]);
    record.is_remote = true;
  } else {
    constexpr std::string_view kHeadsPrefix = "refs/heads/";
    // Cut from the full name, `refs/heads/feature/a` becomes `feature/a`, which is the form
    // compared with the checked-out branches below. A ref outside that prefix takes the short name
    // from the line.
    record.name = std::string(full_name.starts_with(kHeadsPrefix) ? full_name.substr(kHeadsPrefix.size()) : fields[1]);
    record.upstream = non_empty_ref_field(fields[2]);
    const AheadBehind counts = parse_upstream_track(fields[3]);
    record.ahead = counts.ahead;
    record.behind = counts.behind;
    for (const auto& entry : checked_out) {
      if (entry.branch == record.name) {
        record.worktree_path = entry.worktree_path;
        record.worktree_flag = entry.flag;
        break;
      }
    }
  }
  record.commit_id = std::string(fields[4]);
  record.is_current = fields[5] == "*";
  record.committer_date = non_empty_ref_field(fields[6]);
  return record;
}

}  // namespace qz::git
