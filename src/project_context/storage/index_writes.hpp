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
#include "project_context/project_context_error.hpp"
#include "project_context/storage/claim_store.hpp"

namespace qz::project_context {

// The scope's rows of pc_files (the workspace's, else the project-wide row of
// the same path), by path. A failed read gives what it has.
[[nodiscard]] std::vector<IndexedFile> read_scope_files(ContextStore& store, std::string_view project_key,
                                                        std::string_view workspace_key);

Result<void, ProjectContextError> delete_scope_files(ContextStore& store, std::string_view project_key,
                                                     std::string_view workspace_key,
                                                     const std::vector<std::string>& paths);

// Marks the live claims of the scope naming one of `paths` "invalidated" and
// records one pc_invalidations row each; how many.
Result<std::uint32_t, ProjectContextError> invalidate_claims_for_paths(ContextStore& store,
                                                                       std::string_view project_key,
                                                                       std::string_view workspace_key,
                                                                       const std::vector<std::string>& paths,
                                                                       std::string_view reason);

struct SourceSnapshot {
  std::string source_id;
  std::vector<StoredClaim> claims;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

// Removes what the source stored for the scope before (its claims with their
// full-text rows, paths and evidence, its nodes and edges), then writes the
// new snapshot; one transaction.
Result<void, ProjectContextError> replace_source_snapshot(ContextStore& store, std::string_view project_key,
                                                          std::string_view workspace_key,
                                                          const SourceSnapshot& snapshot);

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
