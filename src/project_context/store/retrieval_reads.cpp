#include "project_context/store/retrieval_reads.hpp"

#include <algorithm>
#include <set>

#include "core/log/log.hpp"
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

std::vector<GraphViewNode> read_graph_view(ContextStore& store, std::string_view project_key,
                                           std::string_view workspace_key, std::vector<std::string> node_ids,
                                           std::uint32_t depth, std::uint32_t node_limit) {
  if (node_ids.empty() || node_limit == 0) return {};
  std::sort(node_ids.begin(), node_ids.end());
  node_ids.erase(std::unique(node_ids.begin(), node_ids.end()), node_ids.end());
  depth = std::min(depth, kGraphDepthCap);
  const std::size_t limit = std::min(node_limit, kGraphNodeCap);
  const std::string project(project_key);
  const std::string workspace(workspace_key);

  auto connection = store.read_lock();
  auto edges = connection->prepare(
      "SELECT id, from_id, to_id FROM pc_edges WHERE project_key = ?1 AND (workspace_key = ?2 OR workspace_key = '') "
      "AND (from_id = ?3 OR to_id = ?3) ORDER BY id LIMIT ?4");
  if (!edges.has_value()) {
    log_retrieval_read_degraded(edges.error());
    return {};
  }
  std::set<std::string> visited(node_ids.begin(), node_ids.end());
  std::set<std::string> seen_edges;
  std::vector<std::string> level = node_ids;
  for (std::uint32_t step = 0; step < depth && !level.empty() && visited.size() < limit; ++step) {
    std::vector<std::string> next;
    for (const auto& id : level) {
      for_each_row(
          *edges,
          [&](storage::Statement& row) {
            if (!seen_edges.insert(row.get<std::string>(0)).second) return;
            for (int end : {1, 2}) {
              std::string other = row.get<std::string>(end);
              if (visited.size() >= limit || visited.contains(other)) continue;
              visited.insert(other);
              next.push_back(std::move(other));
            }
          },
          project, workspace, id, static_cast<std::int64_t>(limit));
    }
    level = std::move(next);
  }

  std::vector<GraphViewNode> nodes;
  auto node = connection->prepare("SELECT id, path FROM pc_nodes WHERE id = ?1");
  if (!node.has_value()) {
    log_retrieval_read_degraded(node.error());
    return nodes;
  }
  std::size_t loaded = 0;
  for (const auto& id : visited) {
    if (loaded++ >= limit) break;
    for_each_row(
        *node,
        [&](storage::Statement& row) {
          nodes.push_back({row.get<std::string>(0), row.get<std::optional<std::string>>(1)});
        },
        id);
  }
  return nodes;
}

std::vector<std::string> graph_dependent_paths(ContextStore& store, std::string_view project_key,
                                               std::string_view workspace_key, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::vector<std::string> node_ids;
  for (const auto& path : paths) {
    node_ids.push_back(build_graph_node_id(NodeKind::kFile, project_key, workspace_key, path));
    if (!workspace_key.empty()) node_ids.push_back(build_graph_node_id(NodeKind::kFile, project_key, "", path));
  }
  const std::string project(project_key), workspace(workspace_key);
  const std::string seeds = json_texts(node_ids), given = json_texts(paths);
  auto connection = store.read_lock();
  // A folder holding the file and a file once committed with it do not rest
  // on its content: those two kinds of edge join nothing here.
  auto statement = connection->prepare(
      "SELECT DISTINCT n.path FROM json_each(?3) s JOIN pc_edges e ON e.project_key = ?1 AND (e.workspace_key = ?2 "
      "OR e.workspace_key = '') AND e.kind NOT IN ('contains', 'co_changes_with') AND (e.from_id = s.value OR "
      "e.to_id = s.value) JOIN pc_nodes n ON n.id = CASE WHEN e.from_id = s.value THEN e.to_id ELSE e.from_id END "
      "WHERE n.path IS NOT NULL AND n.path <> '' AND n.path NOT IN (SELECT value FROM json_each(?4)) ORDER BY n.path");
  if (!statement.has_value()) {
    log_retrieval_read_degraded(statement.error());
    return {};
  }
  std::vector<std::string> dependents;
  for_each_row(
      *statement, [&](storage::Statement& row) { dependents.push_back(row.get<std::string>(0)); }, project,
      workspace, seeds, given);
  return dependents;
}

}  // namespace qz::project_context
