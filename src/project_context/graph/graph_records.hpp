#pragma once
// The project graph's nodes and edges: the kind vocabularies, the records
// the store keeps, and their stable identities. An identity depends only on
// the kind, the scope's keys and the node's key (an edge's on its kind and
// its two ends), so making a node twice gives one id and the store's upsert
// replaces the row.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::project_context {

enum class NodeKind : std::uint8_t {
  kProject, kWorkspace, kBranch, kCommit, kDirectory, kFile, kConfiguration, kBuildTarget, kTestSuite, kTestCase,
  kFixture, kSymbol, kModule, kService, kFeature, kUserFlow, kDataStore, kSchema, kExternalDependency,
  kEnvironmentBoundary, kDocumentationDocument, kRecallNote, kLandmine, kDecision, kConstraint, kVerificationRecipe,
  kRuntimeProof, kKnownFalseGreen, kAgentObservation,
};

enum class EdgeKind : std::uint8_t {
  kContains, kDefines, kReferences, kImportsOrDependsOn, kCallsOrUses, kConfigures, kBuilds, kTests,
  kRequiresFixture, kRequiresVerification, kImplementsFeature, kDocuments, kWarnsAbout, kInvalidates, kSupersedes,
  kCoChangesWith, kIntroducedBy, kVerifiedBy, kRunsInEnvironment, kRelatedTo,
};

[[nodiscard]] std::string_view node_kind_text(NodeKind kind);
[[nodiscard]] std::string_view edge_kind_text(EdgeKind kind);
// The kind a stored text names; a text that names none reads as a file.
[[nodiscard]] NodeKind parse_node_kind(std::string_view text);

struct GraphNode {
  std::string id;
  NodeKind kind = NodeKind::kFile;
  std::string label;
  std::string path;  // empty: none
  std::string symbol;
  float confidence = 1.0F;
  std::string source_fingerprint;
  // Made under no workspace key, so stored once for the whole project.
  bool project_wide = false;
};

struct GraphEdge {
  std::string id;
  EdgeKind kind = EdgeKind::kContains;
  std::string from_id;
  std::string to_id;
  std::string provenance;
  std::string source_fingerprint;
  float confidence = 1.0F;
  // Between nodes of the whole project: stored under no workspace key.
  bool project_wide = false;
};

// "n-" and the first 16 hex digits of SHA-256(kind NUL project NUL workspace NUL key NUL).
[[nodiscard]] std::string build_graph_node_id(NodeKind kind, std::string_view project_key,
                                              std::string_view workspace_key, std::string_view key);
// "e-" and the first 16 hex digits of SHA-256(kind NUL from NUL to NUL).
[[nodiscard]] std::string build_graph_edge_id(EdgeKind kind, std::string_view from_id, std::string_view to_id);

[[nodiscard]] GraphNode make_file_node(std::string_view project_key, std::string_view workspace_key,
                                       std::string_view path, std::string source_fingerprint);
[[nodiscard]] GraphNode make_directory_node(std::string_view project_key, std::string_view workspace_key,
                                            std::string_view path);
// Symmetric kinds (co_changes_with, related_to) order their ends first, so
// both directions give one edge.
[[nodiscard]] GraphEdge build_graph_edge(EdgeKind kind, std::string from_id, std::string to_id,
                                         std::string provenance, float confidence);

}  // namespace qz::project_context
