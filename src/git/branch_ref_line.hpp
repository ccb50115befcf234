#pragma once
// Reading the branch lines of `git for-each-ref` over refs/heads and
// refs/remotes. Fields are separated by the byte 0x1F in this order:
// %(refname) %(refname:short) %(upstream:short) %(upstream:track)
// %(objectname) %(HEAD), and for the detailed list also
// %(committerdate:iso-strict).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::git {

inline constexpr char kRefFieldSeparator = '\x1f';

// A commit of the branch graph with the lane it is drawn in.
struct CommitLane {
  std::string commit_id;
  std::int32_t lane = 0;
};

struct BranchLine {
  std::string name;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::string commit_id;
  std::int32_t lane = 0;  // lane of the first listed commit with this id; 0 when none
  bool is_current = false;
  bool is_remote = false;
  friend bool operator==(const BranchLine&, const BranchLine&) = default;
};

// A branch checked out in a worktree, as the caller listed it.
struct CheckedOutBranch {
  std::string branch;
  std::string worktree_path;
  std::uint8_t flag = 0;  // copied as it is
};

struct DetailedBranchLine {
  std::string name;
  std::string commit_id;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::optional<std::string> worktree_path;
  std::uint8_t worktree_flag = 0;
  std::optional<std::string> committer_date;  // ISO 8601 as git prints it
  bool is_current = false;
  bool is_remote = false;
  friend bool operator==(const DetailedBranchLine&, const DetailedBranchLine&) = default;
};

// The six-field line; nothing for a short line or a "…/HEAD" reference.
std::optional<BranchLine> parse_branch_line(std::string_view line, const std::vector<CommitLane>& lanes);

// The seven-field line of the detailed list; nothing for a short line or a
// remote's "…/HEAD" reference.
std::optional<DetailedBranchLine> parse_detailed_branch_line(std::string_view line,
                                                             const std::vector<CheckedOutBranch>& checked_out);

}  // namespace qz::git
