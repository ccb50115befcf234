/*
 * Builds the claims, nodes and evidence references of one scan and adds them to its collection.
 * Ids are made from what an item says or where it points, never from the scan time, so an
 * unchanged fact keeps its id from one scan to the next. Callers make the parts first and then
 * hand them to push_generic_item, which applies the node and edge caps.
 */
#include "project_context/evidence/generic/generic_scan.hpp"

#include <algorithm>

#include "platform/crypto/sha256_hex.hpp"
#include "project_context/evidence/text_safety.hpp"

namespace qz::project_context {

namespace {

std::string digest_prefix(std::string_view text) { return crypto::sha256_hex(text).substr(0, 16); }

}  // namespace

// An unlisted path gives an empty string, which make_evidence_ref takes as no hash and leaves the
// field unset.
std::string GenericScanContext::content_hash_of(std::string_view path) const {
  const auto found = by_path.find(path);
  return found == by_path.end() ? std::string() : found->second->content_hash;
}

StoredClaim make_generic_claim(const GenericScanContext& context, ClaimType type, std::string_view text,
                               bool negative, std::vector<std::string> paths, float confidence, ClaimStatus status,
                               std::vector<StoredEvidence> evidence, std::string source_fingerprint) {
  StoredClaim claim;
  // Neutralized and bounded first, so the id below is a hash of the text as stored.
  claim.claim_text = bounded_excerpt(neutralize_untrusted_instructions(text));
  claim.claim_type = std::string(claim_type_text(type));
  // The NUL between fields keeps them apart: without it keys `ab` and `c` would hash like `a` and
  // `bc`. Status, confidence, paths and time are left out, so changing them does not change the
  // id.
  std::string identity = context.project_key;
  identity.push_back('\0');
  identity += context.workspace_key;
  identity.push_back('\0');
  identity += claim.claim_type;
  identity.push_back('\0');
  identity += claim.claim_text;
  claim.id = "c-" + digest_prefix(identity);
  claim.project_key = context.project_key;
  claim.workspace_key = context.workspace_key;
  claim.negative_knowledge = negative;
  claim.paths = std::move(paths);
  claim.authority = source_type_rank(SourceType::kLiveSource);
  claim.confidence = std::clamp(confidence, 0.0F, 1.0F);
  claim.status = std::string(claim_status_text(status));
  claim.source_id = "generic";
  claim.source_fingerprint = std::move(source_fingerprint);
  claim.created_at = claim.updated_at = context.now;
  claim.evidence = std::move(evidence);
  return claim;
}

GraphNode make_generic_node(const GenericScanContext& context, NodeKind kind, std::string_view key, std::string label,
                            std::optional<std::string> path, std::string source_fingerprint, float confidence) {
  return GraphNode{.id = build_graph_node_id(kind, context.project_key, context.workspace_key, key),
                   .kind = kind,
                   .label = std::move(label),
                   .path = path.value_or(""),
                   .symbol = {},
                   .confidence = std::clamp(confidence, 0.0F, 1.0F),
                   .source_fingerprint = std::move(source_fingerprint)};
}

StoredEvidence make_evidence_ref(const GenericScanContext& context, std::string_view path,
                                 std::optional<std::uint32_t> line, std::string_view content_hash,
                                 std::string_view source_type) {
  StoredEvidence evidence;
  evidence.source_uri = line ? std::string(path) + ":" + std::to_string(*line) : std::string(path);
  // The content hash is not part of the identity: the same place keeps its id after the file is
  // edited.
  std::string identity(source_type);
  identity.push_back('\0');
  identity += evidence.source_uri;
  evidence.id = "ev-" + digest_prefix(identity);
  evidence.source_type = std::string(source_type);
  evidence.path = std::string(path);
  if (line) evidence.line_start = evidence.line_end = *line;
  evidence.captured_at = context.now;
  if (!content_hash.empty()) evidence.content_hash = std::string(content_hash);
  return evidence;
}

void push_generic_item(GenericCollection& collection, StoredClaim claim, std::vector<GraphNode> nodes,
                       std::vector<GraphEdge> edges) {
  // The inner min stops the unsigned subtraction from wrapping if the list is already past the
  // cap. With 7,990 nodes present and 20 arriving, room is 10 and the last 10 are dropped.
  const std::size_t node_room = kGenericNodeCap - std::min(kGenericNodeCap, collection.nodes.size());
  if (nodes.size() > node_room) {
    nodes.resize(node_room);
    collection.graph_capped = true;
  }
  const std::size_t edge_room = kGenericEdgeCap - std::min(kGenericEdgeCap, collection.edges.size());
  if (edges.size() > edge_room) {
    edges.resize(edge_room);
    collection.graph_capped = true;
  }
  // Added whatever was cut above, so a count in a claim's text can exceed the edges stored for it.
  collection.claims.push_back(std::move(claim));
  std::move(nodes.begin(), nodes.end(), std::back_inserter(collection.nodes));
  std::move(edges.begin(), edges.end(), std::back_inserter(collection.edges));
}

std::string join_sample_paths(const std::vector<std::string>& paths, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < paths.size() && i < count; ++i) {
    if (i > 0) text += ", ";
    text += paths[i];
  }
  // Ten paths with a count of 8 end in `, ... (+2 more)`.
  if (paths.size() > count) text += ", ... (+" + std::to_string(paths.size() - count) + " more)";
  return text;
}

}  // namespace qz::project_context
