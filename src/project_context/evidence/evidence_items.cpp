/*
 * Builds the records that evidence providers emit and merges them into one output. A provider
 * makes an evidence reference, wraps it in a claim, adds nodes and edges, and passes the finished
 * items to append_evidence_items, which cleans them and removes repeated nodes and edges. Nodes
 * and edges are tied together by id alone, so an edge stays valid when its node is merged with an
 * earlier one of the same id. The scope given to the builders decides which project and workspace
 * the claims and keyed nodes belong to.
 */
#include "project_context/evidence/evidence_items.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/store/store_database.hpp"
#include "project_context/workspace/workspace_listing.hpp"

namespace qz::project_context {

namespace {

constexpr std::size_t kItemScopeLimit = 32;

// Each text once, in first-seen order, at most 32.
void keep_unique(std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (auto& text : texts) {
    // Stops before looking at further texts once 32 are kept, which also keeps the linear search
    // below short.
    if (kept.size() >= kItemScopeLimit) break;
    if (std::find(kept.begin(), kept.end(), text) == kept.end()) kept.push_back(std::move(text));
  }
  texts = std::move(kept);
}

// What a provider read from the project names its paths and symbols: a path
// that climbs out or names a drive is dropped, and a claim names at most 32
// of each, so that no artifact can make one claim match every query.
void clean_item_scope(EvidenceItem& item) {
  auto& claim = item.claim;
  claim.confidence = std::clamp(claim.confidence, 0.0, 1.0);
  std::vector<std::string> paths;
  for (const auto& path : claim.paths) {
    if (auto normalized = normalize_relative_path(path)) paths.push_back(std::move(*normalized));
  }
  // Runs on the normalised paths, so two spellings that normalise alike take one of the 32 places.
  keep_unique(paths);
  claim.paths = std::move(paths);
  std::vector<std::string> symbols;
  for (const auto& symbol : claim.symbols) {
    if (auto trimmed = trim_white_space(symbol); !trimmed.empty()) symbols.emplace_back(trimmed);
  }
  keep_unique(symbols);
  claim.symbols = std::move(symbols);
  for (auto& node : item.nodes) {
    node.confidence = std::clamp(node.confidence, 0.0F, 1.0F);
    // A refused path is blanked but the node stays, because edges may refer to its id.
    if (!node.path.empty()) node.path = normalize_relative_path(node.path).value_or("");
  }
  for (auto& edge : item.edges) edge.confidence = std::clamp(edge.confidence, 0.0F, 1.0F);
}

}  // namespace

void append_evidence_items(ProviderOutput& output, std::vector<EvidenceItem> items, std::size_t limit) {
  std::unordered_set<std::string> node_ids;
  std::unordered_set<std::string> edge_ids;
  node_ids.reserve(output.nodes.size() + items.size() * 4);
  edge_ids.reserve(output.edges.size() + items.size() * 4);
  // Starting from the ids already in the output lets several calls fill the same one without
  // repeating a node or edge. The limit, in contrast, counts just the items of this call.
  for (const auto& node : output.nodes) node_ids.insert(node.id);
  for (const auto& edge : output.edges) edge_ids.insert(edge.id);
  std::size_t kept = 0;
  for (auto& item : items) {
    if (kept >= limit) break;
    // A blank claim takes its nodes and edges with it and uses none of the limit.
    if (is_blank(item.claim.claim_text)) continue;
    ++kept;
    clean_item_scope(item);
    output.claims.push_back(std::move(item.claim));
    for (auto& node : item.nodes) {
      // The insert copies the id before the node is moved. A later node with a known id is dropped
      // whole, its label and confidence included; nothing is merged into the first.
      if (node_ids.insert(node.id).second) output.nodes.push_back(std::move(node));
    }
    for (auto& edge : item.edges) {
      if (edge_ids.insert(edge.id).second) output.edges.push_back(std::move(edge));
    }
  }
}

namespace {

std::string new_record_uuid(RecordIdForm form) {
  std::string uuid = ids::new_uuid_v4();
  // Removes the four hyphens, 36 characters down to 32.
  if (form == RecordIdForm::kCompact) std::erase(uuid, '-');
  return uuid;
}

}  // namespace

std::string new_claim_id(RecordIdForm form) { return "claim-" + new_record_uuid(form); }
std::string new_evidence_id(RecordIdForm form) { return "ev-" + new_record_uuid(form); }

// Replaces the id the evidence came with, so that claim and evidence ids share the form in
// `fields`. An evidence id read before this call is therefore not the one the claim carries.
StoredClaim make_evidence_claim(const ContextScope& scope, std::string_view source_id, ClaimFields fields,
                                StoredEvidence evidence) {
  StoredClaim claim;
  claim.id = new_claim_id(fields.id_form);
  evidence.id = new_evidence_id(fields.id_form);
  claim.project_key = scope.project_key;
  claim.workspace_key = scope.workspace_key;
  claim.claim_type = std::move(fields.claim_type);
  claim.claim_text = std::move(fields.text);
  claim.branch = std::move(fields.branch);
  claim.head_commit = std::move(fields.head_commit);
  claim.paths = std::move(fields.paths);
  claim.symbols = std::move(fields.symbols);
  claim.authority = static_cast<std::int64_t>(fields.authority);
  claim.confidence = std::clamp(fields.confidence, 0.0, 1.0);
  claim.status = std::move(fields.status);
  claim.source_id = std::string(source_id);
  claim.source_fingerprint = std::move(fields.source_fingerprint);
  // One clock reading serves both times, so a new claim has them exactly equal.
  claim.created_at = claim.updated_at = now_rfc3339();
  claim.evidence.push_back(std::move(evidence));
  return claim;
}

StoredEvidence make_evidence_ref(std::string source_type, std::string source_uri, std::optional<std::string> path,
                                 std::optional<std::string> revision) {
  StoredEvidence evidence;
  evidence.id = new_evidence_id();
  evidence.source_type = std::move(source_type);
  evidence.source_uri = std::move(source_uri);
  evidence.path = std::move(path);
  evidence.revision = std::move(revision);
  evidence.captured_at = now_rfc3339();
  return evidence;
}

StoredEvidence make_artifact_evidence_ref(std::string source_type, std::string source_uri, const std::string& path,
                                          std::string_view artifact_path, const std::string& artifact_fingerprint) {
  auto evidence = make_evidence_ref(std::move(source_type), std::move(source_uri), path);
  // An exact text comparison: both paths must already be in the same normalised form, or the
  // artifact's own hash goes unrecorded.
  if (path == artifact_path) evidence.content_hash = artifact_fingerprint;
  return evidence;
}

// This list is separate from the providers' calls to project_wide_scope, so a source that starts
// or stops clearing its workspace key needs a matching change here.
bool is_project_wide_source(std::string_view source_id) {
  return source_id == "build" || source_id == "recall" || source_id == "semantic" || source_id == "syntax" ||
         source_id == "documentation";
}

ContextScope project_wide_scope(const ContextScope& scope) {
  ContextScope wide = scope;
  wide.workspace_key.clear();
  return wide;
}

// The id is built from the kind, both scope keys and `key`. Label, confidence and fingerprint stay
// out of it, so a retitled document keeps its node. The path is left for the caller to set.
GraphNode make_keyed_node(const ContextScope& scope, NodeKind kind, std::string_view key, std::string label,
                          float confidence, std::string source_fingerprint) {
  GraphNode node;
  node.id = build_graph_node_id(kind, scope.project_key, scope.workspace_key, key);
  node.kind = kind;
  node.label = std::move(label);
  node.confidence = std::clamp(confidence, 0.0F, 1.0F);
  node.source_fingerprint = std::move(source_fingerprint);
  return node;
}

// Reads just the ids of the two nodes, so they may be moved away after this call but not before
// it.
GraphEdge make_evidence_edge(EdgeKind kind, const GraphNode& from, const GraphNode& to, std::string provenance,
                             float confidence, std::string source_fingerprint) {
  return make_provider_edge(kind, from.id, to.id, provenance, confidence, source_fingerprint);
}

std::optional<std::string> normalize_evidence_path(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  // A leading backslash is refused as well, since the replacement below would turn it into a
  // leading slash. Past this check, "  src\gen\a.cpp" goes on as "src/gen/a.cpp".
  if (text[first] == '/' || text[first] == '~' || text[first] == '\\') return std::nullopt;
  std::string path(text.substr(first));
  std::replace(path.begin(), path.end(), '\\', '/');
  return normalize_listing_path(path);
}

}  // namespace qz::project_context
