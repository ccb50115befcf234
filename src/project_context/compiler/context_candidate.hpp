#pragma once
// ContextCandidate: one stored claim as the compiler carries it from
// retrieval through reranking and the value gate to rendering, with the
// signals that explain why it was found.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/store/stored_vocabularies.hpp"

namespace qz::project_context {

// The claim's kind and state are the store's vocabularies; unknown texts
// read as observation and provisional.
using ClaimKind = ClaimType;
using ClaimState = ClaimStatus;

[[nodiscard]] inline ClaimKind claim_kind_of(std::string_view text) { return parse_claim_type(text); }
[[nodiscard]] inline ClaimState claim_state_of(std::string_view text) { return parse_claim_status(text); }

struct CandidateEvidence {
  std::optional<std::string> path = {};
  std::optional<std::string> revision = {};
  std::optional<std::string> symbol = {};
  std::optional<std::uint32_t> line = {};
  std::optional<std::string> content_hash = {};
  std::string source_type = {};
  std::string source_uri = {};
};

struct ContextCandidate {
  std::string id = {};
  std::string text = {};
  ClaimKind kind = ClaimKind::kObservation;
  std::int64_t authority = 1;  // 1..6, 6 the highest
  ClaimState state = ClaimState::kProvisional;
  bool negative_knowledge = false;
  double confidence = 0.0;
  std::vector<std::string> stale_reasons = {};
  std::vector<std::string> paths = {};
  std::vector<std::string> symbols = {};
  std::optional<std::string> revision = {};
  std::string source_fingerprint = {};
  std::vector<CandidateEvidence> evidence = {};
  std::vector<std::string> invalidated_by = {};
  std::vector<std::string> verification_recipe_ids = {};
  std::string workspace_key = {};
  std::string updated_at = {};

  // Retrieval signals. A second sighting of the claim keeps the larger
  // score (the old one against a NaN), the smaller hop distance and the
  // "or" of each flag.
  float lexical_score = 0.0F;
  float path_score = 0.0F;
  float keyword_score = 0.0F;
  std::uint8_t hop_distance = 0;
  bool path_hit = false;
  bool symbol_hit = false;
  bool co_change_hit = false;
  bool landmine_hit = false;
  bool changed_path_hit = false;
  bool verification_hit = false;
};

}  // namespace qz::project_context
