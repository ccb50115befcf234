#include "project_context/store/retrieval_reads.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "project_context/graph/graph_records.hpp"
#include "project_context/store/match_queries.hpp"
#include "project_context/store/store_database.hpp"

namespace qz::project_context {
namespace {

constexpr std::uint32_t kPathSearchCap = 500;
constexpr std::uint32_t kGraphDepthCap = 3;
constexpr std::uint32_t kGraphNodeCap = 200;

void log_retrieval_read_degraded(const storage::SqlError& error) {
  QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: {}", error.message);
}

// Runs the prepared statement with `args` and hands each row to `take`;
// a failure is logged and ends the rows.
template <class Take, class... Args>
void for_each_row(storage::Statement& statement, Take take, const Args&... args) {
  statement.reset();
  if (auto bound = statement.bind_all(args...); !bound.has_value()) {
    log_retrieval_read_degraded(bound.error());
    return;
  }
  while (true) {
    auto row = statement.step();
    if (!row.has_value()) {
      log_retrieval_read_degraded(row.error());
      return;
    }
    if (!*row) return;
    take(statement);
  }
}

}  // namespace

std::vector<std::string> search_indexed_paths(ContextStore& store, std::string_view project_key,
                                              std::string_view workspace_key, const std::vector<std::string>& texts,
                                              std::uint32_t limit) {
  const auto query = build_path_match_query(texts);
  if (!query) return {};
  limit = std::clamp<std::uint32_t>(limit, 1, kPathSearchCap);
  std::vector<std::string> paths;
  auto connection = store.read_lock();
  auto statement = connection->prepare(
      "SELECT DISTINCT f.path FROM pc_files f JOIN pc_paths_fts p ON f.id = p.rowid WHERE pc_paths_fts MATCH ?1 AND "
      "f.project_key = ?2 AND (f.workspace_key = ?3 OR f.workspace_key = '') AND f.excluded = 0 ORDER BY f.path "
      "LIMIT ?4");
  if (!statement.has_value()) {
    log_retrieval_read_degraded(statement.error());
    return paths;
  }
  for_each_row(
      *statement, [&](storage::Statement& row) { paths.push_back(row.get<std::string>(0)); }, *query,
      std::string(project_key), std::string(workspace_key), static_cast<std::int64_t>(limit));
  return paths;
}

std::map<std::string, std::string> read_file_hashes(ContextStore& store, std::string_view project_key,
                                                    std::string_view workspace_key,
                                                    const std::vector<std::string>& paths) {
  std::map<std::string, std::string> hashes;
  if (paths.empty()) return hashes;
  auto connection = store.read_lock();
  // The workspace's row sorts after the project-wide one and overwrites it.
  auto statement = connection->prepare(
      "SELECT workspace_key, content_hash FROM pc_files WHERE project_key = ?1 AND path = ?3 AND (workspace_key = ?2 "
      "OR workspace_key = '') ORDER BY workspace_key = ?2");
  if (!statement.has_value()) {
    log_retrieval_read_degraded(statement.error());
    return hashes;
  }
  for (const auto& path : paths) {
    for_each_row(
        *statement, [&](storage::Statement& row) { hashes[path] = row.get<std::string>(1); }, std::string(project_key),
        std::string(workspace_key), path);
  }
  return hashes;
}

namespace {

// A node as the walk loads it: what the merge of its copies compares.
struct LoadedNode {
  GraphViewNode view;
  std::string workspace_key;
  std::string kind;
  std::optional<std::string> symbol;
};

// An edge as the walk reads it.
struct LoadedEdge {
  std::string kind;
  std::string from_id;
  std::string to_id;
};

// The nodes within `depth` edges of the seeds, the seeds included: each hop
// reads, for every node of the frontier, the scope's edges touching it (by
// id, at most `limit`); every new end is visited, and joins the next
// frontier while no more than `limit` are visited. Of the visited ids the
// `limit` smallest are loaded, in id order. Each edge read (once, in the
// order read) goes to `read_edges` when it is given.
std::vector<LoadedNode> load_graph_neighbourhood(storage::Connection& connection, const std::string& project,
                                                 const std::string& workspace, const std::vector<std::string>& seeds,
                                                 std::uint32_t depth, std::size_t limit,
                                                 std::vector<LoadedEdge>* read_edges = nullptr) {
  // The scope's keys are tested on the rows the endpoint indexes find: the
  // scope index would walk every edge of the scope for each node.
  auto edges = connection.prepare(
      "SELECT id, from_id, to_id, kind FROM pc_edges WHERE +project_key = ?1 AND (+workspace_key = ?2 OR "
      "+workspace_key = '') AND (from_id = ?3 OR to_id = ?3) ORDER BY id LIMIT ?4");
  std::set<std::string> visited(seeds.begin(), seeds.end());
  std::set<std::string> seen_edges;
  std::vector<std::string> frontier = seeds;
  if (!edges.has_value()) {
    log_retrieval_read_degraded(edges.error());
    frontier.clear();
  }
  for (std::uint32_t hop = 0; hop < depth && !frontier.empty() && visited.size() < limit; ++hop) {
    std::vector<std::string> next;
    for (const auto& id : frontier) {
      for_each_row(
          *edges,
          [&](storage::Statement& row) {
            if (!seen_edges.insert(row.get<std::string>(0)).second) return;
            if (read_edges != nullptr) {
              read_edges->push_back({row.get<std::string>(3), row.get<std::string>(1), row.get<std::string>(2)});
            }
            for (int end : {1, 2}) {
              std::string other = row.get<std::string>(end);
              if (visited.insert(other).second && visited.size() <= limit) next.push_back(std::move(other));
            }
          },
          project, workspace, id, static_cast<std::int64_t>(limit));
    }
    frontier = std::move(next);
  }

  std::vector<LoadedNode> nodes;
  auto node = connection.prepare("SELECT id, workspace_key, kind, path, symbol FROM pc_nodes WHERE id = ?1");
  if (!node.has_value()) {
    log_retrieval_read_degraded(node.error());
    return nodes;
  }
  std::size_t looked_up = 0;
  for (const auto& id : visited) {
    if (looked_up++ >= limit) break;
    for_each_row(
        *node,
        [&](storage::Statement& row) {
          nodes.push_back({.view = {row.get<std::string>(0), row.get<std::optional<std::string>>(3)},
                           .workspace_key = row.get<std::string>(1),
                           .kind = row.get<std::string>(2),
                           .symbol = row.get<std::optional<std::string>>(4)});
        },
        id);
  }
  return nodes;
}

// One node for each thing that the workspace and the project-wide graph
// both hold (the same kind, path and symbol): the workspace's copy, or among
// copies of the same standing the one with the smaller id. A node with
// neither path nor symbol stands for itself. By id.
std::vector<GraphViewNode> merge_node_copies(std::vector<LoadedNode> nodes, std::size_t limit) {
  std::map<std::string, std::size_t> chosen;  // merge key -> index in `nodes`
  std::vector<GraphViewNode> merged;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const LoadedNode& candidate = nodes[i];
    if (!candidate.view.path && !candidate.symbol) {
      merged.push_back(candidate.view);
      continue;
    }
    std::string key(node_kind_text(parse_node_kind(candidate.kind)));
    key += '\0';
    key += candidate.view.path.value_or("");
    key += '\0';
    key += candidate.symbol.value_or("");
    const auto [at, first] = chosen.try_emplace(std::move(key), i);
    if (first) continue;
    const LoadedNode& held = nodes[at->second];
    const bool candidate_local = !candidate.workspace_key.empty();
    const bool held_local = !held.workspace_key.empty();
    if (candidate_local != held_local ? candidate_local : candidate.view.id < held.view.id) at->second = i;
  }
  for (const auto& [key, index] : chosen) merged.push_back(std::move(nodes[index].view));
  std::sort(merged.begin(), merged.end(), [](const GraphViewNode& a, const GraphViewNode& b) { return a.id < b.id; });
  if (merged.size() > limit) merged.resize(limit);
  return merged;
}

}  // namespace

std::vector<GraphViewNode> read_graph_view(ContextStore& store, std::string_view project_key,
                                           std::string_view workspace_key, std::vector<std::string> node_ids,
                                           std::uint32_t depth, std::uint32_t node_limit) {
  if (node_ids.empty() || node_limit == 0) return {};
  std::erase_if(node_ids, [](const std::string& id) { return is_blank(id); });
  std::sort(node_ids.begin(), node_ids.end());
  node_ids.erase(std::unique(node_ids.begin(), node_ids.end()), node_ids.end());
  if (node_ids.empty()) return {};
  const std::size_t limit = std::min(node_limit, kGraphNodeCap);
  auto connection = store.read_lock();
  return merge_node_copies(load_graph_neighbourhood(*connection, std::string(project_key), std::string(workspace_key),
                                                    node_ids, std::min(depth, kGraphDepthCap), limit),
                           limit);
}

std::vector<std::string> graph_dependent_paths(ContextStore& store, std::string_view project_key,
                                               std::string_view workspace_key, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::vector<std::string> seeds;
  const auto seed = [&](std::string id) {
    if (std::find(seeds.begin(), seeds.end(), id) == seeds.end()) seeds.push_back(std::move(id));
  };
  for (const auto& path : paths) {
    seed(build_graph_node_id(NodeKind::kFile, project_key, "", path));
    seed(build_graph_node_id(NodeKind::kFile, project_key, workspace_key, path));
  }
  std::vector<LoadedEdge> edges;
  std::vector<LoadedNode> nodes;
  {
    auto connection = store.read_lock();
    nodes = load_graph_neighbourhood(*connection, std::string(project_key), std::string(workspace_key), seeds, 1,
                                     kGraphNodeCap, &edges);
  }
  // What a file's content shapes: its folder, what it defines, imports,
  // configures or tests. A mention, a call, a rename or a shared commit does
  // not rest on its content.
  static const std::set<std::string, std::less<>> kImpactKinds = {"contains", "defines", "imports_or_depends_on",
                                                                   "configures", "tests"};
  const std::set<std::string, std::less<>> seed_ids(seeds.begin(), seeds.end());
  std::set<std::string, std::less<>> neighbours;
  for (const auto& edge : edges) {
    if (!kImpactKinds.contains(edge.kind)) continue;
    const bool from_seed = seed_ids.contains(edge.from_id);
    const bool to_seed = seed_ids.contains(edge.to_id);
    if (from_seed != to_seed) neighbours.insert(from_seed ? edge.to_id : edge.from_id);
  }
  const std::set<std::string, std::less<>> changed(paths.begin(), paths.end());
  std::set<std::string> dependents;
  for (const auto& node : nodes) {
    if (!neighbours.contains(node.view.id) || !node.view.path || node.view.path->empty()) continue;
    if (!changed.contains(*node.view.path)) dependents.insert(*node.view.path);
  }
  return {dependents.begin(), dependents.end()};
}

}  // namespace qz::project_context
