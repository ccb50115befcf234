/*
 * Reads the newest commits of all references from git log, parses each line into a commit with its
 * references and tags, and gives each commit a lane. The order in read_branch_graph matters: the
 * list is cut to the limit, then lanes are assigned, and only then are branches listed, because a
 * branch takes its lane from the commit at its tip. Parsing and lane assignment run no git command
 * and work on their arguments alone.
 */
#include "git/branches/branch_graph.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/white_space.hpp"
#include "git/branch_ref_line.hpp"
#include "git/branches/branch_list.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace branch_graph_detail {

// %D has to stay last: parse_log_line cuts off six fields and takes the whole rest as decorations.
// A character after \x1f must not be a hex digit, or the compiler would read it as part of the
// escape.
constexpr const char* kGraphLogFormat = "--pretty=format:%H\x1f%h\x1f%P\x1f%s\x1f%an\x1f%cI\x1f%D";

// Trimming at the top of each turn removes the gap that remove_prefix leaves in front. A root
// commit has an empty text and gives no parents.
std::vector<std::string> split_parents(std::string_view text) {
  std::vector<std::string> parents;
  while (true) {
    text = trim_white_space(text);
    if (text.empty()) break;
    const auto gap = text.find_first_of(" \t");
    parents.emplace_back(text.substr(0, gap));
    if (gap == std::string_view::npos) break;
    text.remove_prefix(gap);
  }
  return parents;
}

// For "HEAD -> main, tag: v1, origin/main" this sets is_head, lists main, v1 and origin/main as
// refs, and records v1 as a tag too. A bare "HEAD", as on a detached checkout, sets the flag
// without adding a ref.
void read_decorations(std::string_view text, GraphLogCommit& entry) {
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view piece = trim_white_space(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (piece.empty()) continue;
    if (piece == "HEAD") {
      entry.commit.is_head = true;
    } else if (piece.starts_with("HEAD -> ")) {
      entry.commit.is_head = true;
      entry.commit.refs.emplace_back(piece.substr(8));
    } else if (piece.starts_with("tag: ")) {
      entry.commit.refs.emplace_back(piece.substr(5));
      entry.tags.emplace_back(piece.substr(5));
    } else {
      entry.commit.refs.emplace_back(piece);
    }
  }
}

std::optional<GraphLogCommit> parse_log_line(std::string_view line) {
  std::vector<std::string_view> fields;
  // Six separators are required. What remains is the seventh field, which is empty for a commit
  // without decorations.
  while (fields.size() < 6) {
    const auto separator = line.find(kRefFieldSeparator);
    if (separator == std::string_view::npos) return std::nullopt;
    fields.push_back(line.substr(0, separator));
    line.remove_prefix(separator + 1);
  }
  GraphLogCommit entry;
  entry.commit.hash = std::string(fields[0]);
  entry.commit.short_hash = std::string(fields[1]);
  entry.commit.parents = split_parents(fields[2]);
  entry.commit.subject = std::string(fields[3]);
  entry.commit.author = std::string(fields[4]);
  entry.commit.timestamp = std::string(fields[5]);
  entry.commit.is_merge = entry.commit.parents.size() > 1;
  read_decorations(line, entry);
  return entry;
}

// A lane slot: free, or the hash of the commit it expects next.
using LaneSlot = std::optional<std::string>;

// Slots are reused but not removed, so an index means the same lane for the whole pass.
std::size_t take_free_slot(std::vector<LaneSlot>& slots) {
  const auto free = std::ranges::find_if(slots, [](const LaneSlot& slot) { return !slot.has_value(); });
  if (free != slots.end()) return static_cast<std::size_t>(free - slots.begin());
  slots.emplace_back();
  return slots.size() - 1;
}

}  // namespace branch_graph_detail

std::vector<GraphLogCommit> parse_branch_graph_log(std::string_view output) {
  std::vector<GraphLogCommit> commits;
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (auto entry = branch_graph_detail::parse_log_line(line)) commits.push_back(std::move(*entry));
  }
  return commits;
}

// Children must come before their parents. Take M (parents A, B), B (parent R), A (parent R) and
// the root R: M gets lane 0 and leaves A expected in 0 and B in 1; B gets 1, A gets 0, and both
// lanes now expect R. R takes lane 0 and frees lane 1, and the answer is 2 lanes.
std::uint32_t assign_graph_lanes(std::vector<BranchGraphCommit>& commits) {
  using namespace branch_graph_detail;
  std::vector<LaneSlot> slots;
  std::size_t lane_count = 0;
  for (auto& commit : commits) {
    std::optional<std::size_t> lane;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] != commit.hash) continue;
      if (!lane) {
        lane = i;
      } else {
        slots[i].reset();  // another line that ends in this commit
      }
    }
    if (!lane) lane = take_free_slot(slots);
    if (commit.parents.empty()) {
      slots[*lane].reset();
    } else {
      slots[*lane] = commit.parents.front();
      for (std::size_t p = 1; p < commit.parents.size(); ++p) {
        // A parent that some lane already expects needs no second one: both lines end in the same
        // commit.
        if (std::ranges::find(slots, LaneSlot(commit.parents[p])) != slots.end()) continue;
        slots[take_free_slot(slots)] = commit.parents[p];
      }
    }
    commit.lane = static_cast<std::uint32_t>(*lane);
    const auto expecting = static_cast<std::size_t>(std::ranges::count_if(slots, [](const LaneSlot& s) {
      return s.has_value();
    }));
    // A root has already freed its slot, so the number of waiting lanes can be too small. A root
    // in lane 2 with no lane waiting still needs 3, hence *lane + 1.
    lane_count = std::max({lane_count, expecting, *lane + 1});
  }
  return static_cast<std::uint32_t>(lane_count);
}

BranchGraph read_branch_graph(const std::filesystem::path& folder, std::uint32_t max_commits) {
  BranchGraph graph;
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return graph;
  graph.is_git_repo = true;
  const std::uint32_t limit = std::clamp<std::uint32_t>(max_commits, 1, kBranchGraphMaxCommits);

  // One commit more than the limit is requested: 2,001 parsed commits for a limit of 2,000 show
  // that git had more. The extra one is dropped before lanes are assigned, so it takes none.
  const std::string output = run_git_raw(folder, {"log", "--all", "--date-order",
                                                  "--max-count=" + std::to_string(limit + 1),
                                                  branch_graph_detail::kGraphLogFormat})
                                 .value_or("");
  auto parsed = parse_branch_graph_log(output);
  if (parsed.size() > limit) {
    parsed.resize(limit);
    graph.truncated = true;
  }
  for (auto& entry : parsed) {
    for (auto& tag : entry.tags) graph.tags.push_back(std::move(tag));
    graph.commits.push_back(std::move(entry.commit));
  }
  graph.lane_count = assign_graph_lanes(graph.commits);
  graph.branches = list_branch_refs(folder, graph.commits);
  // unique removes only equal neighbours, so the tags have to be sorted first.
  std::ranges::sort(graph.tags);
  const auto [first, last] = std::ranges::unique(graph.tags);
  graph.tags.erase(first, last);
  graph.head = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  graph.detached = !graph.head.has_value();
  return graph;
}

}  // namespace qz::git
