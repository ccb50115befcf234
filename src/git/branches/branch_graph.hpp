#pragma once
// The commit graph of a repository for drawing: the newest commits of every
// reference in date order, each with its lane (column), the branches with the
// lane of their tip, and the tags on the commits shown. Never fails: git
// failures give empty lists. Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "git/git_view_records.hpp"

namespace qz::git {

inline constexpr std::uint32_t kBranchGraphMaxCommits = 2'000;

// One commit of the log with the tags that decorate it.
struct GraphLogCommit {
  BranchGraphCommit commit;
  std::vector<std::string> tags;
};

// Lines of "%H US %h US %P US %s US %an US %cI US %D" (US = 0x1F); lines
// with fewer than seven fields are skipped. "HEAD" and "HEAD -> x" set
// is_head ("x" is listed); "tag: t" lists t and records it as a tag.
[[nodiscard]] std::vector<GraphLogCommit> parse_branch_graph_log(std::string_view output);

// Gives every commit (newest first) its lane in one pass and answers the
// number of lanes the drawing needs. A commit takes the first lane that
// expects it (freeing the others that do: their lines merge here), else the
// first free lane; its lane then expects its first parent, and each further
// parent nobody expects yet gets the first free lane. A root commit frees
// its lane.
std::uint32_t assign_graph_lanes(std::vector<BranchGraphCommit>& commits);

// At most `max_commits` commits (1 for 0, at most 2,000); `truncated` when
// git had more.
[[nodiscard]] BranchGraph read_branch_graph(const std::filesystem::path& folder, std::uint32_t max_commits);

}  // namespace qz::git
