#pragma once
// What the file-reading and tool-reading providers share: a claim with the
// graph nodes and edges that back it (one item), their flattening into a
// provider output, the claims' authority ranks, random record ids, keyed
// graph nodes, and the form a path a project file names takes in the index.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/evidence/provider_harness.hpp"

namespace qz::project_context {

// How far a claim's source is trusted; the store keeps the rank, and a
// higher rank is the stronger authority.
enum class ClaimAuthority : std::int64_t {
  kRecallHistory = 1,
  kAgentObservation = 2,
  kDocumentation = 3,
  kRuntimeEvidence = 4,
  kStaticTool = 5,
  kLiveSource = 6,
};

struct EvidenceItem {
  StoredClaim claim;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

// The items, in order, at most `limit` of those whose claim text is not
// blank, into the output: claims in item order, each node and edge once
// (the first of one id is kept). Each claim's paths are normalised (those
// refused dropped) and its symbols trimmed (blank ones dropped), each kept
// once and at most 32; node paths are normalised; confidences clamped to 0..1.
void append_evidence_items(ProviderOutput& output, std::vector<EvidenceItem> items, std::size_t limit);

// How the random UUID of a claim id and of its evidence id is written: 32
// bare lower-case hex digits, or hyphenated (the git provider's records).
enum class RecordIdForm : std::uint8_t { kCompact, kHyphenated };

// "claim-" / "ev-" and a fresh random UUID in that form.
[[nodiscard]] std::string new_claim_id(RecordIdForm form = RecordIdForm::kCompact);
[[nodiscard]] std::string new_evidence_id(RecordIdForm form = RecordIdForm::kCompact);

// A claim of the scope with its one evidence reference; times are now.
struct ClaimFields {
  std::string claim_type;
  std::string text;
  ClaimAuthority authority = ClaimAuthority::kStaticTool;
  double confidence = 0.0;  // clamped to 0..1
  std::string status = "provisional";
  std::vector<std::string> paths = {};
  std::vector<std::string> symbols = {};
  std::optional<std::string> branch = std::nullopt;
  std::optional<std::string> head_commit = std::nullopt;
  std::string source_fingerprint = {};
  // The form of the claim's id and of its evidence reference's id.
  RecordIdForm id_form = RecordIdForm::kCompact;
};
[[nodiscard]] StoredClaim make_evidence_claim(const ContextScope& scope, std::string_view source_id, ClaimFields fields,
                                              StoredEvidence evidence);
// An evidence reference with a fresh id, captured now.
[[nodiscard]] StoredEvidence make_evidence_ref(std::string source_type, std::string source_uri,
                                               std::optional<std::string> path = std::nullopt,
                                               std::optional<std::string> revision = std::nullopt);

// An evidence reference for what an artifact (a tag file, a code index)
// states about `path`. The artifact's fingerprint is recorded as the content
// hash only when `path` is the artifact itself: a recorded hash is checked
// against the live fingerprint of the path it stands under, and the
// artifact's hash is never that of the source file it describes, so it would
// make every such claim stale whenever its file is asked about.
[[nodiscard]] StoredEvidence make_artifact_evidence_ref(std::string source_type, std::string source_uri,
                                                        const std::string& path, std::string_view artifact_path,
                                                        const std::string& artifact_fingerprint);

// Recall notes, a code index, a tag file, the curated documentation and the
// declared build speak of the project, not of one of its worktrees: their
// items are stored once under no workspace key, so every workspace reads the
// same copy and a pass from any of them restates it.
[[nodiscard]] bool is_project_wide_source(std::string_view source_id);
// The scope with its workspace key cleared, for a project-wide source's items.
[[nodiscard]] ContextScope project_wide_scope(const ContextScope& scope);

// A node of any kind whose identity is its key within the scope.
[[nodiscard]] GraphNode make_keyed_node(const ContextScope& scope, NodeKind kind, std::string_view key,
                                        std::string label, float confidence, std::string source_fingerprint = {});
[[nodiscard]] GraphEdge make_evidence_edge(EdgeKind kind, const GraphNode& from, const GraphNode& to,
                                           std::string provenance, float confidence, std::string source_fingerprint);

// The workspace-relative form of a path a project file or tool names:
// backslashes read as separators, "." and empty parts dropped; none for an
// absolute path (first non-blank character "/" or "~": on Linux stripping
// the slash would turn "/home/u/p/src/a.rs" into a wrong relative path), a
// ".." part, a drive letter or nothing.
[[nodiscard]] std::optional<std::string> normalize_evidence_path(std::string_view text);

}  // namespace qz::project_context
