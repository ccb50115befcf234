#pragma once
// The store reads behind packet retrieval's file and graph steps: the path
// index searched by words, the indexed content hashes of a few paths, and a
// bounded breadth-first walk of the graph around some nodes. Each runs on
// the store's reading connection (a prompt never waits behind an indexing
// write); a failed query is logged at debug level ("project context read
// degraded: <error>") and gives what it has. Blocking.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/store/context_store.hpp"

namespace qz::project_context {

// The distinct not-excluded paths of the scope's file rows (the workspace's
// or the project-wide ones) whose path index matches any piece of the texts
// as a word prefix (build_path_match_query), by path; at most `limit` (1 to
// 500). Nothing, without a read, when the texts hold no piece.
[[nodiscard]] std::vector<std::string> search_indexed_paths(ContextStore& store, std::string_view project_key,
                                                            std::string_view workspace_key,
                                                            const std::vector<std::string>& texts, std::uint32_t limit);

// The indexed content hash of each of `paths` that the scope has a row for;
// the workspace's row wins over the project-wide one.
[[nodiscard]] std::map<std::string, std::string> read_file_hashes(ContextStore& store, std::string_view project_key,
                                                                  std::string_view workspace_key,
                                                                  const std::vector<std::string>& paths);

struct GraphViewNode {
  std::string id = {};
  std::optional<std::string> path = {};
};

// The nodes within `depth` (at most 3) edges of the seeds (the seeds
// included, blank ones left out), by id; at most `node_limit` (1 to 200).
// Each hop reads, for each node of the frontier, the scope's edges touching
// it (by id, at most the limit); every new end is visited, and enters the
// next frontier while no more than the limit are visited; the walk stops at
// an empty frontier or once the limit is visited. Of the visited ids the
// limit smallest are loaded, and a node that the workspace and the
// project-wide graph both hold (the same kind, path and symbol) comes once,
// as the workspace's copy (of two of the same standing, the smaller id).
// Nothing for no seeds or a limit of 0.
[[nodiscard]] std::vector<GraphViewNode> read_graph_view(ContextStore& store, std::string_view project_key,
                                                         std::string_view workspace_key,
                                                         std::vector<std::string> node_ids, std::uint32_t depth,
                                                         std::uint32_t node_limit);

// The paths of the graph nodes one edge away from the file nodes of `paths`
// (the project-wide ones, then the workspace's) over an edge of kind
// "contains", "defines", "imports_or_depends_on", "configures" or "tests"
// that has exactly one end among them; read as a neighbourhood of depth 1
// and at most 200 nodes. Each once, in path order, the given paths left out.
// Nothing, and no read, for no paths.
[[nodiscard]] std::vector<std::string> graph_dependent_paths(ContextStore& store, std::string_view project_key,
                                                             std::string_view workspace_key,
                                                             const std::vector<std::string>& paths);

}  // namespace qz::project_context
