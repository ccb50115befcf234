/*
 * Builds graph nodes and edges whose ids are computed from their content, so the same inputs give
 * the same id on every run without a lookup. Each id is a short prefix and a truncated SHA-256
 * over the kind's text and the identifying keys. The kind tables therefore serve both as the text
 * form of the enums and as part of every id.
 */
#include "project_context/graph/graph_records.hpp"

#include <algorithm>

#include "platform/crypto/sha256_hex.hpp"
#include "project_context/graph/relation_endpoints.hpp"

namespace qz::project_context {

namespace {

// Indexed by the enum's numeric value, so the order must follow NodeKind exactly; "file" is at
// index 5, for example. Rewording an entry changes the ids of all nodes of that kind, because the
// text is hashed into them.
constexpr std::array<std::string_view, 29> kNodeKindTexts = {
    "project",     "workspace",     "branch",      "commit",
    "directory",   "file",          "configuration", "build_target",
    "test_suite",  "test_case",     "fixture",     "symbol",
    "module",      "service",       "feature",     "user_flow",
    "data_store",  "schema",        "external_dependency", "environment_boundary",
    "documentation_document", "recall_note", "landmine", "decision",
    "constraint",  "verification_recipe", "runtime_proof", "known_false_green",
    "agent_observation"};

// Follows the order of EdgeKind under the same rule, and its texts are hashed into edge ids.
constexpr std::array<std::string_view, 20> kEdgeKindTexts = {
    "contains",          "defines",          "references",     "imports_or_depends_on",
    "calls_or_uses",     "configures",       "builds",         "tests",
    "requires_fixture",  "requires_verification", "implements_feature", "documents",
    "warns_about",       "invalidates",      "supersedes",     "co_changes_with",
    "introduced_by",     "verified_by",      "runs_in_environment", "related_to"};

// The zero byte after each piece keeps the boundaries apart: without it, "ab","c" and "a","bc"
// would hash alike. Sixteen hex digits keep 64 bits of the digest.
std::string short_digest(std::string_view prefix, std::initializer_list<std::string_view> pieces) {
  std::string input;
  for (auto piece : pieces) {
    input.append(piece);
    input.push_back('\0');
  }
  return std::string(prefix) + crypto::sha256_hex(input).substr(0, 16);
}

std::string last_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string_view node_kind_text(NodeKind kind) { return kNodeKindTexts.at(static_cast<std::size_t>(kind)); }
std::string_view edge_kind_text(EdgeKind kind) { return kEdgeKindTexts.at(static_cast<std::size_t>(kind)); }

// Unknown text falls back to kFile, so a caller cannot tell it from a real "file".
NodeKind parse_node_kind(std::string_view text) {
  const auto found = std::find(kNodeKindTexts.begin(), kNodeKindTexts.end(), text);
  return found == kNodeKindTexts.end() ? NodeKind::kFile
                                       : static_cast<NodeKind>(std::distance(kNodeKindTexts.begin(), found));
}

std::string build_graph_node_id(NodeKind kind, std::string_view project_key, std::string_view workspace_key,
                                std::string_view key) {
  return short_digest("n-", {node_kind_text(kind), project_key, workspace_key, key});
}

std::string build_graph_edge_id(EdgeKind kind, std::string_view from_id, std::string_view to_id) {
  return short_digest("e-", {edge_kind_text(kind), from_id, to_id});
}

// The fingerprint is stored but not hashed into the id, so a file whose content changes keeps its
// node.
GraphNode make_file_node(std::string_view project_key, std::string_view workspace_key, std::string_view path,
                         std::string source_fingerprint) {
  return GraphNode{.id = build_graph_node_id(NodeKind::kFile, project_key, workspace_key, path),
                   .kind = NodeKind::kFile,
                   .label = last_segment(path),
                   .path = std::string(path),
                   .symbol = {},
                   .confidence = 1.0F,
                   .source_fingerprint = std::move(source_fingerprint)};
}

GraphNode make_directory_node(std::string_view project_key, std::string_view workspace_key, std::string_view path) {
  return GraphNode{.id = build_graph_node_id(NodeKind::kDirectory, project_key, workspace_key, path),
                   .kind = NodeKind::kDirectory,
                   .label = last_segment(path),
                   .path = std::string(path),
                   .symbol = {},
                   .confidence = 1.0F,
                   .source_fingerprint = {}};
}

GraphEdge build_graph_edge(EdgeKind kind, std::string from_id, std::string to_id, std::string provenance,
                           float confidence) {
  // Endpoints are ordered before the id is made, because the id depends on their order; hashing
  // the raw arguments could disagree with the stored from_id and to_id.
  auto [from, to] = order_relation_endpoints(static_cast<std::uint8_t>(kind), std::move(from_id), std::move(to_id));
  GraphEdge edge;
  edge.id = build_graph_edge_id(kind, from, to);
  edge.kind = kind;
  edge.from_id = std::move(from);
  edge.to_id = std::move(to);
  edge.provenance = std::move(provenance);
  edge.confidence = std::clamp(confidence, 0.0F, 1.0F);
  return edge;
}

}  // namespace qz::project_context
