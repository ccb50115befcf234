#pragma once
// The writes of an indexing run beyond single claims: the scope's stored
// files, their removal, the invalidation of the claims resting on removed or
// changed paths (by exact path membership), one provider's snapshot of
// claims, nodes and edges replacing its previous one, and the provider's
// source record. Each write is one immediate transaction under the store's
// lock and reports its failure; nothing is written half. Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_context/graph/graph_records.hpp"
#include "project_context/model/project_context_error.hpp"
#include "project_context/store/claim_store.hpp"

namespace qz::project_context {

// The scope's rows of pc_files (the workspace's, else the project-wide row of
// the same path), by path. A failed read gives what it has.
[[nodiscard]] std::vector<IndexedFile> read_scope_files(ContextStore& store, std::string_view project_key,
                                                        std::string_view workspace_key);

Result<void, ProjectContextError> delete_scope_files(ContextStore& store, std::string_view project_key,
                                                     std::string_view workspace_key,
                                                     const std::vector<std::string>& paths);

// Marks the live claims of the scope naming one of `paths` "invalidated" and
// records one "path_changed" pc_invalidations row each, with the first of
// `paths` (in list order) that the claim names; how many.
Result<std::uint32_t, ProjectContextError> invalidate_claims_for_paths(ContextStore& store,
                                                                       std::string_view project_key,
                                                                       std::string_view workspace_key,
                                                                       const std::vector<std::string>& paths);

struct SourceSnapshot {
  std::string source_id;
  std::vector<StoredClaim> claims;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

// Replaces what the source recorded for the scope by its new complete
// snapshot, in one transaction. What the old snapshot held and the new one
// does not: its claims are invalidated (kept as history with a
// pc_invalidations row, reason "provider_snapshot_replaced"), its nodes and
// edges deleted unless another source of the scope still records them, and a
// deleted node takes every edge of the scope that touches it. When anything
// was invalidated or deleted the index generation rises in the same
// transaction; new items alone leave it. Only for a source whose run sees
// the whole workspace; every other output goes through the writers below,
// which never remove anything.
Result<void, ProjectContextError> replace_source_snapshot(ContextStore& store, std::string_view project_key,
                                                          std::string_view workspace_key,
                                                          const SourceSnapshot& snapshot);

// Writes (or updates) the nodes, then the edges, in one transaction; removes
// nothing and records no snapshot item.
Result<void, ProjectContextError> upsert_graph_items(ContextStore& store, std::string_view project_key,
                                                     std::string_view workspace_key, const std::vector<GraphNode>& nodes,
                                                     const std::vector<GraphEdge>& edges);

// Gives each claim that restates a live stored claim of its source (same
// scope, type, paths, symbols and text) that claim's id, and its evidence
// the ids of the stored evidence with the same source URI, so that a
// provider whose claims get fresh ids on every run refreshes what it stated
// before instead of adding a copy each time. All claims are of one source.
// A failed read adopts nothing. Blocking.
void adopt_stored_claim_ids(ContextStore& store, std::string_view project_key, std::string_view workspace_key,
                            std::vector<StoredClaim>& claims);

struct SourceRecord {
  std::string source_id;
  std::string provider_version;
  std::string capability;
  std::string completion;
  bool healthy = true;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> message;
};

// Upserts the pc_sources row; a successful completion also sets last_success_at.
Result<void, ProjectContextError> write_source_record(ContextStore& store, std::string_view project_key,
                                                      std::string_view workspace_key, const SourceRecord& record);

}  // namespace qz::project_context
