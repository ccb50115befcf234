#pragma once
// The shared pieces of one generic scan: its read-only context, the output
// it builds (at most 8,000 nodes and 16,000 edges over all items; an item
// that would pass a cap is cut, never its claim, and the cut is flagged),
// and the builders of its claims, nodes and evidence references. Every
// generic claim has the authority of a live source; its id hashes the keys,
// the type and the final text, an evidence reference's its source type and
// place.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/evidence/generic/text_evidence.hpp"
#include "project_context/evidence/provider_harness.hpp"
#include "project_context/graph/graph_records.hpp"
#include "project_context/store/stored_vocabularies.hpp"

namespace qz::project_context {

inline constexpr std::size_t kGenericNodeCap = 8000;
inline constexpr std::size_t kGenericEdgeCap = 16000;

struct GenericScanContext {
  std::string project_key;
  std::string workspace_key;
  std::string project_name;  // the workspace folder's name, "project" when it has none
  std::chrono::steady_clock::time_point started;
  std::chrono::milliseconds budget{0};
  const std::vector<WorkspaceFile>* files = nullptr;  // in listing order
  std::unordered_map<std::string_view, const WorkspaceFile*> by_path;
  std::string now;  // the time every record of the scan carries
  TextEvidenceSource* evidence = nullptr;

  [[nodiscard]] bool budget_spent() const { return std::chrono::steady_clock::now() - started >= budget; }
  [[nodiscard]] std::string content_hash_of(std::string_view path) const;
};

struct GenericCollection {
  std::vector<StoredClaim> claims;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::vector<ProviderDiagnostic> diagnostics;
  bool graph_capped = false;
};

[[nodiscard]] StoredClaim make_generic_claim(const GenericScanContext& context, ClaimType type, std::string_view text,
                                             bool negative, std::vector<std::string> paths, float confidence,
                                             ClaimStatus status, std::vector<StoredEvidence> evidence,
                                             std::string source_fingerprint);
[[nodiscard]] GraphNode make_generic_node(const GenericScanContext& context, NodeKind kind, std::string_view key,
                                          std::string label, std::optional<std::string> path,
                                          std::string source_fingerprint, float confidence);
// Source "<path>" or "<path>:<line>".
[[nodiscard]] StoredEvidence make_evidence_ref(const GenericScanContext& context, std::string_view path,
                                               std::optional<std::uint32_t> line, std::string_view content_hash,
                                               std::string_view source_type);
void push_generic_item(GenericCollection& collection, StoredClaim claim, std::vector<GraphNode> nodes,
                       std::vector<GraphEdge> edges);

// The paths joined with ", ", the first `count` and ", ... (+N more)" when longer.
[[nodiscard]] std::string join_sample_paths(const std::vector<std::string>& paths, std::size_t count);

}  // namespace qz::project_context
