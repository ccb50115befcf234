/*
 * Stores the results of an indexing pass in the project's SQLite store: files, claims, graph nodes
 * and edges, and the state of the sources that produced them. Writes that span several statements
 * go through in_transaction, which holds the store's lock and commits only when the whole body has
 * succeeded. A source's output is stored as a difference: replace_source_snapshot reads what the
 * source recorded before, removes what is gone, then writes what is new or changed. The
 * pc_provider_snapshot_items rows say which source records which node or edge, so an item shared
 * by two sources outlives the first one to drop it. adopt_stored_claim_ids belongs before that
 * replacement, because claims are matched there by id alone.
 */
#include "project_context/store/index_writes.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "project_context/store/store_database.hpp"
#include "storage/transaction.hpp"

namespace qz::project_context {

namespace {

// Runs `sql` with `args` to its end on the locked connection.
template <class... Args>
Result<void, ProjectContextError> run(storage::Connection& connection, std::string_view sql, const Args&... args) {
  auto statement = connection.prepare_cached(sql);
  if (!statement.has_value()) return fail(store_error(statement.error()));
  if (auto bound = (*statement)->bind_all(args...); !bound.has_value()) return fail(store_error(bound.error()));
  if (auto done = (*statement)->run(); !done.has_value()) return fail(store_error(done.error()));
  return {};
}

// The same, with the number of rows it changed.
template <class... Args>
Result<std::int64_t, ProjectContextError> run_counted(storage::Connection& connection, std::string_view sql,
                                                      const Args&... args) {
  auto statement = connection.prepare_cached(sql);
  if (!statement.has_value()) return fail(store_error(statement.error()));
  if (auto bound = (*statement)->bind_all(args...); !bound.has_value()) return fail(store_error(bound.error()));
  auto done = (*statement)->run();
  if (!done.has_value()) return fail(store_error(done.error()));
  return *done;
}

// The first column of every row of `sql`.
template <class T, class... Args>
Result<std::vector<T>, ProjectContextError> column(storage::Connection& connection, std::string_view sql,
                                                   const Args&... args) {
  auto statement = connection.prepare_cached(sql);
  if (!statement.has_value()) return fail(store_error(statement.error()));
  if (auto bound = (*statement)->bind_all(args...); !bound.has_value()) return fail(store_error(bound.error()));
  // The rows are collected before anything is returned, so a caller can delete from the table it
  // has just queried without a read still walking through it.
  std::vector<T> values;
  while (true) {
    auto row = (*statement)->step();
    if (!row.has_value()) return fail(store_error(row.error()));
    // A step has three outcomes: an error, false at the end of the rows, or true with a row ready
    // to read.
    if (!*row) break;
    values.push_back((*statement)->template get<T>(0));
  }
  return values;
}

// Runs `body` as one unit under the store's lock. A body that fails returns before the commit, so
// none of its writes are committed. The body must use the connection it is handed and not call
// store.lock() itself: the mutex is not recursive and this thread already holds it.
template <class Body>
Result<void, ProjectContextError> in_transaction(ContextStore& store, Body&& body) {
  auto connection = store.lock();
  // Immediate mode claims SQLite's write lock at the start. A body that reads first and writes
  // later therefore cannot find that another connection has written in between.
  auto tx = storage::Transaction::begin(*connection, storage::Transaction::Mode::kImmediate);
  if (!tx.has_value()) return fail(store_error(tx.error()));
  QZ_TRY_VOID(body(*connection));
  if (auto committed = tx->commit(); !committed.has_value()) return fail(store_error(committed.error()));
  return {};
}

// What the source stored for the scope before. Hashed: a large workspace's
// snapshot holds tens of thousands of nodes and edges, and an incremental
// pass compares every one of them.
struct StoredNode {
  // These two fields decide whether a node counts as unchanged; the other columns are not
  // compared.
  std::string label;
  std::string fingerprint;
};
// Claims belong to a source through their own source_id column, while nodes and edges belong to it
// through the snapshot item rows. Edges need only their ids, since an edge that is already
// recorded is not compared any further.
struct StoredSnapshot {
  std::unordered_map<std::string, std::string> claims;  // id -> status
  std::unordered_map<std::string, StoredNode> nodes;
  std::unordered_set<std::string> edges;
};

// Reads the state that replace_source_snapshot compares with, so it has to run in the same
// transaction and before the first removal. Claims come back in whatever status they have,
// invalidated ones included; the caller sorts those out.
Result<StoredSnapshot, ProjectContextError> read_stored_snapshot(storage::Connection& connection,
                                                                 const std::string& project,
                                                                 const std::string& workspace,
                                                                 const std::string& source) {
  StoredSnapshot stored;
  auto claims = connection.prepare_cached(
      "SELECT id, status FROM pc_claims WHERE project_key = ?1 AND workspace_key = ?2 AND source_id = ?3");
  if (!claims.has_value()) return fail(store_error(claims.error()));
  if (auto bound = (*claims)->bind_all(project, workspace, source); !bound.has_value()) {
    return fail(store_error(bound.error()));
  }
  while (true) {
    auto row = (*claims)->step();
    if (!row.has_value()) return fail(store_error(row.error()));
    if (!*row) break;
    stored.claims.emplace((*claims)->get<std::string>(0), (*claims)->get<std::string>(1));
  }
  // The join leaves out a recorded node whose pc_nodes row is missing. Such a node looks new to
  // the caller and is written again.
  auto nodes = connection.prepare_cached(
      "SELECT n.id, n.label, n.source_fingerprint FROM pc_provider_snapshot_items s JOIN pc_nodes n ON n.id = "
      "s.item_id WHERE s.project_key = ?1 AND s.workspace_key = ?2 AND s.source_id = ?3 AND s.item_kind = 'node'");
  if (!nodes.has_value()) return fail(store_error(nodes.error()));
  if (auto bound = (*nodes)->bind_all(project, workspace, source); !bound.has_value()) {
    return fail(store_error(bound.error()));
  }
  while (true) {
    auto row = (*nodes)->step();
    if (!row.has_value()) return fail(store_error(row.error()));
    if (!*row) break;
    stored.nodes.emplace((*nodes)->get<std::string>(0),
                         StoredNode{(*nodes)->get<std::string>(1), (*nodes)->get<std::string>(2)});
  }
  // Edges are read from the record rows alone, without a join to pc_edges. Code that deletes an
  // edge must therefore delete its record rows too, or a later pass would take the edge for stored
  // and skip it.
  QZ_TRY(auto edges, column<std::string>(connection,
                                        "SELECT item_id FROM pc_provider_snapshot_items WHERE project_key = ?1 AND "
                                        "workspace_key = ?2 AND source_id = ?3 AND item_kind = 'edge'",
                                        project, workspace, source));
  stored.edges.reserve(edges.size());
  for (auto& edge : edges) stored.edges.insert(std::move(edge));
  return stored;
}

// Whether any source of the scope still records the item (its own row is
// already gone): such an item stays.
Result<bool, ProjectContextError> is_held_by_a_source(storage::Connection& connection, const std::string& project,
                                                      const std::string& workspace, std::string_view kind,
                                                      const std::string& id) {
  QZ_TRY(auto held, column<std::int64_t>(connection,
                                        "SELECT COUNT(*) FROM pc_provider_snapshot_items WHERE project_key = ?1 AND "
                                        "workspace_key = ?2 AND item_kind = ?3 AND item_id = ?4",
                                        project, workspace, std::string(kind), id));
  // COUNT(*) yields one row even when nothing matches; the emptiness test only keeps front()
  // valid.
  return !held.empty() && held.front() > 0;
}

// A node goes with every edge of the scope that starts or ends at it,
// whoever records that edge. The rows deleted, edges and node.
Result<std::int64_t, ProjectContextError> remove_node(storage::Connection& connection, const std::string& project,
                                                      const std::string& workspace, const std::string& id) {
  // An edge from the node to itself meets both conditions but is still listed once, so it is not
  // counted twice.
  QZ_TRY(auto edges, column<std::string>(connection,
                                        "SELECT id FROM pc_edges WHERE project_key = ?1 AND workspace_key = ?2 AND "
                                        "(from_id = ?3 OR to_id = ?3) ORDER BY id",
                                        project, workspace, id));
  std::int64_t removed = 0;
  for (const auto& edge : edges) {
    // The record rows of all sources go, not just those of the source being replaced. A source
    // that still reports this edge then finds it unrecorded on its next pass and writes it again.
    QZ_TRY_VOID(run(connection,
                    "DELETE FROM pc_provider_snapshot_items WHERE project_key = ?1 AND workspace_key = ?2 AND "
                    "item_kind = 'edge' AND item_id = ?3",
                    project, workspace, edge));
    QZ_TRY(const auto deleted, run_counted(connection,
                                           "DELETE FROM pc_edges WHERE id = ?1 AND project_key = ?2 AND "
                                           "workspace_key = ?3",
                                           edge, project, workspace));
    removed += deleted;
  }
  QZ_TRY(const auto deleted, run_counted(connection,
                                         "DELETE FROM pc_nodes WHERE id = ?1 AND project_key = ?2 AND "
                                         "workspace_key = ?3",
                                         id, project, workspace));
  // Record rows are not counted: a node with two edges gives 3, however many sources had recorded
  // them.
  return removed + deleted;
}

// The source's claim left out of its new snapshot stays as invalidated
// history with the record of why. 1 when it was live until now, else 0.
Result<std::int64_t, ProjectContextError> retire_claim(storage::Connection& connection, const std::string& project,
                                                       const std::string& workspace, const std::string& source,
                                                       const std::string& id) {
  // One timestamp serves both the claim and its invalidation record, so the two can be matched by
  // time.
  const auto now = now_rfc3339();
  QZ_TRY(const auto changed, run_counted(connection,
                                         "UPDATE pc_claims SET status = 'invalidated', updated_at = ?2 WHERE id = ?1 "
                                         "AND status <> 'invalidated'",
                                         id, now));
  // The UPDATE skips a claim that is already invalidated. Returning here keeps its first
  // invalidation as the only one and leaves its updated_at alone.
  if (changed == 0) return 0;
  // A claim retired this way has no path to blame: path is NULL and invalidation_key holds the
  // source id. An invalidation caused by a changed file puts the path in both columns.
  QZ_TRY_VOID(run(connection,
                  "INSERT INTO pc_invalidations (id, project_key, workspace_key, target_kind, target_id, "
                  "invalidation_key, path, reason, occurred_at) VALUES (?1, ?2, ?3, 'claim', ?4, ?5, NULL, "
                  "'provider_snapshot_replaced', ?6)",
                  new_prefixed_id("inv"), project, workspace, id, source, now));
  return changed;
}

// When the id exists already, project_key and workspace_key keep their first values, and the
// remaining columns take the new ones.
constexpr std::string_view kUpsertNode =
    "INSERT INTO pc_nodes (id, project_key, workspace_key, kind, label, path, symbol, confidence, "
    "source_fingerprint, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(id) DO UPDATE SET "
    "kind = excluded.kind, label = excluded.label, path = excluded.path, symbol = excluded.symbol, confidence = "
    "excluded.confidence, source_fingerprint = excluded.source_fingerprint, updated_at = excluded.updated_at";
// On a conflict the kind and both end points stay as stored; only confidence, provenance,
// fingerprint and time are refreshed.
constexpr std::string_view kUpsertEdge =
    "INSERT INTO pc_edges (id, project_key, workspace_key, kind, from_id, to_id, confidence, provenance, "
    "source_fingerprint, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(id) DO UPDATE SET "
    "confidence = excluded.confidence, provenance = excluded.provenance, source_fingerprint = "
    "excluded.source_fingerprint, updated_at = excluded.updated_at";

// Turns empty text into an absent value, so that a node without a path or symbol is not stored
// with an empty string in that column.
std::optional<std::string> unless_empty(const std::string& text) {
  return text.empty() ? std::optional<std::string>() : std::optional<std::string>(text);
}

// Inserts or overwrites one node. It opens no transaction and records no source: the caller
// provides the first and, where a source owns the node, adds the record row itself.
Result<void, ProjectContextError> write_node(storage::Connection& connection, const std::string& project,
                                             const std::string& workspace, const GraphNode& node,
                                             const std::string& now) {
  return run(connection, kUpsertNode, node.id, project, workspace, std::string(node_kind_text(node.kind)), node.label,
             unless_empty(node.path), unless_empty(node.symbol), static_cast<double>(node.confidence),
             node.source_fingerprint, now);
}

// The counterpart of write_node for edges, with the same duties left to the caller. It does not
// check that the two end points exist.
Result<void, ProjectContextError> write_edge(storage::Connection& connection, const std::string& project,
                                             const std::string& workspace, const GraphEdge& edge,
                                             const std::string& now) {
  return run(connection, kUpsertEdge, edge.id, project, workspace, std::string(edge_kind_text(edge.kind)),
             edge.from_id, edge.to_id, static_cast<double>(edge.confidence), edge.provenance,
             edge.source_fingerprint, now);
}

// The ids of a snapshot's items, pointing into it.
template <class Item>
std::unordered_set<std::string_view> ids_of(const std::vector<Item>& items) {
  // The views stay valid only while the items are neither changed nor destroyed. Repeated ids
  // collapse into one entry.
  std::unordered_set<std::string_view> ids;
  ids.reserve(items.size());
  for (const auto& item : items) ids.insert(item.id);
  return ids;
}

// The two overloads let sorted_missing walk a set of ids and a map keyed by id with the same loop.
// This one has to be declared before that template, because argument-dependent lookup on a
// std::string searches only namespace std.
std::string_view key_of(const std::string& key) { return key; }
template <class Value>
std::string_view key_of(const std::pair<const std::string, Value>& entry) {
  return entry.first;
}

// The stored ids the new snapshot no longer has, in id order, so removals
// happen in the same order whatever the containers' layout.
template <class Stored>
std::vector<std::string> sorted_missing(const Stored& stored, const std::unordered_set<std::string_view>& kept) {
  // The ids are copied, so the result does not depend on the containers it came from. With b, a
  // and c stored and only c kept, the result is a, b.
  std::vector<std::string> missing;
  for (const auto& entry : stored) {
    if (!kept.contains(key_of(entry))) missing.emplace_back(key_of(entry));
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

}  // namespace

// Lists the files of the scope that are not excluded, one entry per path, merging the workspace's
// own rows with the rows stored under an empty workspace key. A failed read is not reported to the
// caller: it gets an empty list, or the rows read up to the failure.
std::vector<IndexedFile> read_scope_files(ContextStore& store, std::string_view project_key,
                                          std::string_view workspace_key) {
  std::vector<IndexedFile> files;
  auto connection = store.lock();
  auto statement = connection->prepare(
      "SELECT path, content_hash, size, mtime_ms, classification, is_untracked FROM pc_files WHERE project_key = ?1 "
      "AND (workspace_key = ?2 OR workspace_key = '') AND excluded = 0 ORDER BY path, workspace_key = ?2 DESC");
  if (!statement.has_value() ||
      !statement->bind_all(std::string(project_key), std::string(workspace_key)).has_value()) {
    QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: stored files");
    return files;
  }
  while (true) {
    auto row = statement->step();
    if (!row.has_value() || !*row) break;
    std::string path = statement->get<std::string>(0);
    // The ORDER BY puts equal paths next to each other with the workspace's row first, so
    // comparing with the last entry is enough. Rows (a, workspace), (a, shared), (b, shared) give
    // a from the workspace and b from the shared rows.
    if (!files.empty() && files.back().path == path) continue;  // the workspace row came first
    files.push_back({std::move(path), statement->get<std::string>(1), statement->get<std::int64_t>(2),
                     statement->get<std::int64_t>(3), statement->get<std::string>(4), statement->get<bool>(5)});
  }
  return files;
}

// Removes the given paths from the file table and the path search index together. Only rows with
// exactly this workspace key go; unlike read_scope_files, it does not reach the shared rows of a
// named workspace.
Result<void, ProjectContextError> delete_scope_files(ContextStore& store, std::string_view project_key,
                                                     std::string_view workspace_key,
                                                     const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  // The paths travel as one JSON array in a single parameter. The SQL text stays the same for any
  // number of paths, which suits the statement cache and avoids SQLite's limit on bound
  // parameters.
  const std::string project(project_key), workspace(workspace_key), listed = json_texts(paths);
  return in_transaction(store, [&](storage::Connection& connection) -> Result<void, ProjectContextError> {
    QZ_TRY(auto ids, column<std::int64_t>(connection,
                                         "SELECT id FROM pc_files WHERE project_key = ?1 AND workspace_key = ?2 AND "
                                         "path IN (SELECT value FROM json_each(?3)) ORDER BY id",
                                         project, workspace, listed));
    // A search row has the id of its pc_files row as its rowid. It must go first, since after the
    // delete below there would be no ids left to find it by.
    for (const auto id : ids) QZ_TRY_VOID(run(connection, "DELETE FROM pc_paths_fts WHERE rowid = ?1", id));
    return run(connection,
               "DELETE FROM pc_files WHERE project_key = ?1 AND workspace_key = ?2 AND path IN (SELECT value FROM "
               "json_each(?3))",
               project, workspace, listed);
  });
}

// Invalidates the live claims that name one of the changed paths, both in the workspace and under
// the empty workspace key, and returns how many there were. A claim counts once even when several
// of its paths changed.
Result<std::uint32_t, ProjectContextError> invalidate_claims_for_paths(ContextStore& store,
                                                                       std::string_view project_key,
                                                                       std::string_view workspace_key,
                                                                       const std::vector<std::string>& paths) {
  if (paths.empty()) return 0u;
  const std::string project(project_key), workspace(workspace_key), listed = json_texts(paths), now = now_rfc3339();
  std::uint32_t count = 0;
  QZ_TRY_VOID(in_transaction(store, [&](storage::Connection& connection) -> Result<void, ProjectContextError> {
    // Exact membership: a "%" or "_" in a name matches only itself. A claim
    // naming several changed paths is recorded with the first in the list.
    auto statement = connection.prepare_cached(
        "SELECT c.id, j.value FROM json_each(?3) j JOIN pc_claim_paths p ON p.path = j.value JOIN pc_claims c ON "
        "c.rowid = p.claim_rowid WHERE c.project_key = ?1 AND (c.workspace_key = ?2 OR c.workspace_key = '') AND "
        "c.status <> 'invalidated' ORDER BY j.key, c.id");
    if (!statement.has_value()) return fail(store_error(statement.error()));
    if (auto bound = (*statement)->bind_all(project, workspace, listed); !bound.has_value()) {
      return fail(store_error(bound.error()));
    }
    // The hits are gathered before the first update, because the updates change the status column
    // that the query filters on.
    std::vector<std::pair<std::string, std::string>> hits;
    std::unordered_set<std::string> seen;
    while (true) {
      auto row = (*statement)->step();
      if (!row.has_value()) return fail(store_error(row.error()));
      if (!*row) break;
      std::string id = (*statement)->get<std::string>(0);
      // A claim comes back once for each changed path it names, ordered by the path's position in
      // the list. For paths [a, b] and a claim X naming both, the rows are (X, a) and (X, b); the
      // second is dropped and a is recorded.
      if (!seen.insert(id).second) continue;
      hits.emplace_back(std::move(id), (*statement)->get<std::string>(1));
    }
    for (const auto& [id, path] : hits) {
      QZ_TRY_VOID(run(connection, "UPDATE pc_claims SET status = 'invalidated', updated_at = ?2 WHERE id = ?1", id,
                      now));
      // The record carries the caller's workspace key, even when the claim itself is stored under
      // the empty one.
      QZ_TRY_VOID(run(connection,
                      "INSERT INTO pc_invalidations (id, project_key, workspace_key, target_kind, target_id, "
                      "invalidation_key, path, reason, occurred_at) VALUES (?1, ?2, ?3, 'claim', ?4, ?5, ?5, "
                      "'path_changed', ?6)",
                      new_prefixed_id("inv"), project, workspace, id, path, now));
    }
    // Limits the count to what the return type holds instead of letting it wrap. The caller sees
    // it only after the commit has succeeded.
    count = static_cast<std::uint32_t>(std::min<std::size_t>(hits.size(), UINT32_MAX));
    return {};
  }));
  return count;
}

// Makes `snapshot` the whole of what the source says about the scope. Anything the source recorded
// before and does not repeat is dropped, so an empty snapshot retires all of its live claims and
// gives up all of its graph items. Either the full change is committed or none of it.
Result<void, ProjectContextError> replace_source_snapshot(ContextStore& store, std::string_view project_key,
                                                          std::string_view workspace_key,
                                                          const SourceSnapshot& snapshot) {
  const std::string project(project_key), workspace(workspace_key), now = now_rfc3339();
  const std::string& source = snapshot.source_id;
  return in_transaction(store, [&](storage::Connection& connection) -> Result<void, ProjectContextError> {
    // Of the graph only the difference is written: an incremental pass over a
    // large workspace changes a handful of rows of a snapshot of thousands.
    QZ_TRY(auto stored, read_stored_snapshot(connection, project, workspace, source));

    // Removal first, then the writes.
    const auto new_claims = ids_of(snapshot.claims);
    std::vector<std::string> dropped;
    for (const auto& [id, status] : stored.claims) {
      // Claims invalidated earlier stay in the table as history and would show up as missing on
      // each later pass, so they are left out here.
      if (!new_claims.contains(id) && status != "invalidated") dropped.push_back(id);
    }
    std::sort(dropped.begin(), dropped.end());
    // The claims invalidated and the graph rows deleted: when there are any,
    // the index has a new generation; new items alone do not make one.
    std::int64_t removed = 0;
    for (const auto& id : dropped) {
      QZ_TRY(const auto retired, retire_claim(connection, project, workspace, source, id));
      removed += retired;
    }
    const auto new_nodes = ids_of(snapshot.nodes);
    const auto new_edges = ids_of(snapshot.edges);
    // An item this source no longer records leaves its snapshot; the item
    // itself goes only when no other source still records it.
    const auto drop_unrecorded = [&](const std::vector<std::string>& missing, const char* kind,
                                     const auto& remove) -> Result<void, ProjectContextError> {
      for (const auto& id : missing) {
        // The source's own row has to go before the check, which would otherwise count it and keep
        // the item. If sources A and B both record node n and A drops it, one row remains and n
        // stays; when B drops it too, the count is 0 and n is deleted.
        QZ_TRY_VOID(run(connection,
                        "DELETE FROM pc_provider_snapshot_items WHERE project_key = ?1 AND workspace_key = ?2 AND "
                        "source_id = ?3 AND item_kind = ?4 AND item_id = ?5",
                        project, workspace, source, std::string(kind), id));
        QZ_TRY(const bool held, is_held_by_a_source(connection, project, workspace, kind, id));
        if (held) continue;
        QZ_TRY(const auto deleted, remove(id));
        removed += deleted;
      }
      return {};
    };
    QZ_TRY_VOID(drop_unrecorded(sorted_missing(stored.edges, new_edges), "edge", [&](const std::string& id) {
      return run_counted(connection, "DELETE FROM pc_edges WHERE id = ?1 AND project_key = ?2 AND workspace_key = ?3",
                         id, project, workspace);
    }));
    // Deleting a node can also take edges that this source did not record, through remove_node;
    // those rows count towards the new generation as well.
    QZ_TRY_VOID(drop_unrecorded(sorted_missing(stored.nodes, new_nodes), "node", [&](const std::string& id) {
      return remove_node(connection, project, workspace, id);
    }));
    // Raised in the same transaction as the removals, so a reader on another connection sees both
    // or neither.
    if (removed > 0) QZ_TRY_VOID(raise_index_generation(connection));

    // Every claim of the output is written again, also one whose text and
    // state are unchanged: its evidence (the content hash a packet checks
    // against the live file), confidence and time are the run's own.
    QZ_TRY_VOID(write_claims_in_transaction(connection, snapshot.claims));
    for (const auto& node : snapshot.nodes) {
      auto old = stored.nodes.find(node.id);
      // An unchanged node costs no write and keeps its old updated_at. A change of kind, path,
      // symbol or confidence reaches the store only if the label or the fingerprint changes with
      // it.
      if (old != stored.nodes.end() && old->second.label == node.label &&
          old->second.fingerprint == node.source_fingerprint) {
        continue;
      }
      QZ_TRY_VOID(write_node(connection, project, workspace, node, now));
      // A node found in `stored` was read through its record row, so that row exists already. For
      // the others, OR IGNORE covers an id that occurs twice in the snapshot and a record row left
      // without its node.
      if (old != stored.nodes.end()) continue;
      QZ_TRY_VOID(run(connection,
                      "INSERT OR IGNORE INTO pc_provider_snapshot_items (project_key, workspace_key, source_id, "
                      "item_kind, item_id) VALUES (?1, ?2, ?3, 'node', ?4)",
                      project, workspace, source, node.id));
    }
    for (const auto& edge : snapshot.edges) {
      if (stored.edges.contains(edge.id)) continue;  // an edge's identity is its whole content
      // The edge is new to this source but may already be stored by another one. The upsert then
      // refreshes the shared row, and the insert below adds this source as a further holder.
      QZ_TRY_VOID(write_edge(connection, project, workspace, edge, now));
      QZ_TRY_VOID(run(connection,
                      "INSERT OR IGNORE INTO pc_provider_snapshot_items (project_key, workspace_key, source_id, "
                      "item_kind, item_id) VALUES (?1, ?2, ?3, 'edge', ?4)",
                      project, workspace, source, edge.id));
    }
    return {};
  });
}

// Writes nodes and edges without recording a source for them. Replacing a snapshot therefore does
// not drop them for being absent; they go only with a removed node they are attached to, or when a
// source that also recorded them lets go. Items are written without comparison, so existing rows
// get a new updated_at.
Result<void, ProjectContextError> upsert_graph_items(ContextStore& store, std::string_view project_key,
                                                     std::string_view workspace_key, const std::vector<GraphNode>& nodes,
                                                     const std::vector<GraphEdge>& edges) {
  if (nodes.empty() && edges.empty()) return {};
  const std::string project(project_key), workspace(workspace_key), now = now_rfc3339();
  return in_transaction(store, [&](storage::Connection& connection) -> Result<void, ProjectContextError> {
    for (const auto& node : nodes) QZ_TRY_VOID(write_node(connection, project, workspace, node, now));
    for (const auto& edge : edges) QZ_TRY_VOID(write_edge(connection, project, workspace, edge, now));
    return {};
  });
}

// Gives freshly built claims the ids of equal claims already stored, so that the following
// replace_source_snapshot keeps them instead of retiring the old ones and adding copies. The whole
// batch is taken to come from the first claim's source. It takes a read connection of its own and
// must not be called inside a writer's transaction. If the read fails at the start, the claims
// keep the ids they came with.
void adopt_stored_claim_ids(ContextStore& store, std::string_view project_key, std::string_view workspace_key,
                            std::vector<StoredClaim>& claims) {
  if (claims.empty()) return;
  const auto key_of_claim = [](const std::string& type, const std::string& paths, const std::string& symbols,
                               const std::string& text) {
    // The NUL between the parts keeps different splits apart: "ab" with "c" and "a" with "bc"
    // would otherwise give the same key.
    std::string key = type;
    for (const auto* part : {&paths, &symbols, &text}) {
      key += '\0';
      key += *part;
    }
    return key;
  };
  struct Stored {
    std::string id;
    std::unordered_map<std::string, std::string> evidence_by_uri;
  };
  std::unordered_map<std::string, Stored> stored;
  {
    // The inner block releases the read connection before the matching, which needs only memory.
    auto connection = store.read_lock();
    // The left join keeps claims without evidence, as one row with a NULL evidence id. Sorting by
    // claim id makes the lowest id win among equal claims.
    auto statement = connection->prepare_cached(
        "SELECT c.id, c.claim_type, c.paths, c.symbols, c.claim_text, e.id, e.source_uri FROM pc_claims c LEFT JOIN "
        "pc_evidence_refs e ON e.claim_id = c.id WHERE c.project_key = ?1 AND c.workspace_key = ?2 AND c.source_id = "
        "?3 AND c.status <> 'invalidated' ORDER BY c.id, e.id");
    if (!statement.has_value() ||
        !(*statement)->bind_all(std::string(project_key), std::string(workspace_key), claims.front().source_id)
             .has_value()) {
      QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: stored claims of a source");
      return;
    }
    while (true) {
      auto row = (*statement)->step();
      if (!row.has_value() || !*row) break;
      auto& entry = stored[key_of_claim((*statement)->get<std::string>(1), (*statement)->get<std::string>(2),
                                        (*statement)->get<std::string>(3), (*statement)->get<std::string>(4))];
      auto id = (*statement)->get<std::string>(0);
      // With equal claims c1 and c2 stored and one such claim in the batch, the batch takes c1.
      // Since c2 is then absent from the new snapshot, the replacement invalidates it.
      if (!entry.id.empty() && entry.id != id) continue;  // copies stored earlier: the first stays the one
      entry.id = std::move(id);
      if (auto evidence = (*statement)->get<std::optional<std::string>>(5)) {
        // emplace does not overwrite, so of several pieces of evidence with one URI the lowest id
        // is kept.
        entry.evidence_by_uri.emplace((*statement)->get<std::string>(6), std::move(*evidence));
      }
    }
  }
  for (auto& claim : claims) {
    // Paths and symbols are compared as JSON text, so the same paths in another order do not
    // match, and the stored columns must be in the form json_texts produces.
    auto found = stored.find(key_of_claim(claim.claim_type, json_texts(claim.paths), json_texts(claim.symbols),
                                          claim.claim_text));
    if (found == stored.end()) continue;
    claim.id = std::move(found->second.id);
    for (auto& evidence : claim.evidence) {
      auto same = found->second.evidence_by_uri.find(evidence.source_uri);
      if (same == found->second.evidence_by_uri.end()) continue;
      evidence.id = std::move(same->second);
      // An evidence id is handed out once. A second piece of evidence with the same URI keeps its
      // own id, so the two do not collide.
      found->second.evidence_by_uri.erase(same);
    }
    stored.erase(found);  // a second equal claim of the batch stays a claim of its own
  }
}

// Keeps one row per source and scope with the outcome of its latest run. It is a single statement,
// which SQLite applies as a whole, so the lock is enough without an explicit transaction.
Result<void, ProjectContextError> write_source_record(ContextStore& store, std::string_view project_key,
                                                      std::string_view workspace_key, const SourceRecord& record) {
  const std::string project(project_key), workspace(workspace_key), now = now_rfc3339();
  // A partial run counts as a success as long as the source is healthy; an unhealthy one does not,
  // whatever its completion says.
  const bool succeeded = record.healthy && (record.completion == "complete" || record.completion == "partial");
  auto connection = store.lock();
  // An unsuccessful run passes no success time, and COALESCE then keeps the stored one: after a
  // success at 10:00 and a failure at 11:00, last_run_at is 11:00 and last_success_at still 10:00.
  // The duration is capped at INT64_MAX because a larger unsigned value would not fit the signed
  // column type.
  return run(*connection,
             "INSERT INTO pc_sources (project_key, workspace_key, source_id, provider_version, capability, completion, "
             "healthy, last_run_at, last_success_at, duration_ms, message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
             "?9, ?10, ?11) ON CONFLICT(project_key, workspace_key, source_id) DO UPDATE SET provider_version = "
             "excluded.provider_version, capability = excluded.capability, completion = excluded.completion, healthy "
             "= excluded.healthy, last_run_at = excluded.last_run_at, last_success_at = "
             "COALESCE(excluded.last_success_at, pc_sources.last_success_at), duration_ms = excluded.duration_ms, "
             "message = excluded.message",
             project, workspace, record.source_id, record.provider_version, record.capability, record.completion,
             record.healthy, now, succeeded ? std::optional<std::string>(now) : std::optional<std::string>(),
             static_cast<std::int64_t>(std::min<std::uint64_t>(record.duration_ms, INT64_MAX)), record.message);
}

}  // namespace qz::project_context
