#pragma once
// The claim, evidence reference, scope and agent observation records in the
// JSON form the observation journal keeps. Journals written earlier must stay
// readable, so the keys, their order and the reading rules are fixed:
//
// - written compactly, every key in declared order, an absent value as null;
// - read from an object (keys in any order, unknown keys skipped and lost on
//   the next write, a repeated key "duplicate field `x`", a missing required
//   key "missing field `x`") or from an array of every field value in order;
// - `confidence` is written from the 32-bit value in its shortest form with
//   ".0" on whole numbers and an explicit exponent sign ("1.5e+13", "1e-7");
//   a value that is not finite has no JSON form and is written 0.0.
//
// The records are plain values and do no checks of their own; redacting
// their texts is the writer's concern (the journal redacts a copy).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "project_context/store/stored_vocabularies.hpp"

namespace qz::project_context {

struct EvidenceRef {
  std::string id;
  std::string source_type;  // the producer's own word, not a vocabulary
  std::string source_uri;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line_start;
  std::optional<std::uint32_t> line_end;
  std::optional<std::string> symbol;
  std::optional<std::string> revision;
  std::string captured_at;
  std::optional<std::string> content_hash;
  std::optional<std::string> excerpt_hash;

  friend bool operator==(const EvidenceRef&, const EvidenceRef&) = default;
};

struct ClaimScope {
  std::string project_key;
  std::optional<std::string> workspace_key;
  std::optional<std::string> branch;
  std::optional<std::string> head_commit;
  std::optional<std::int64_t> dirty_generation;
  std::vector<std::string> paths;
  std::vector<std::string> symbols;

  friend bool operator==(const ClaimScope&, const ClaimScope&) = default;
};

struct Claim {
  std::string id;
  ClaimType claim_type = ClaimType::kObservation;
  std::string claim_text;
  bool negative_knowledge = false;
  ClaimScope scope;
  SourceType authority = SourceType::kRecallHistory;
  float confidence = 0.0F;
  ClaimStatus status = ClaimStatus::kProvisional;
  std::vector<EvidenceRef> evidence_refs;
  std::optional<std::string> verified_at_commit;
  std::string source_fingerprint;
  std::string created_at;
  std::string updated_at;
  std::vector<std::string> invalidated_by;
  std::vector<std::string> verification_recipe_ids;

  friend bool operator==(const Claim&, const Claim&) = default;
};

struct AgentObservation {
  std::string id;
  std::string project_key;
  std::string workspace_key;
  std::string agent_id;
  std::string session_id;
  std::string task_outcome;
  Claim claim;
  std::optional<std::string> branch;
  std::optional<std::string> head;
  std::string recorded_at;
  std::uint32_t schema_version = 4;

  friend bool operator==(const AgentObservation&, const AgentObservation&) = default;
};

// A claim's confidence: read as any JSON number rounded to 32 bits, written
// as described above.
struct ConfidenceCodec {
  static Result<float, json::JsonError> decode(const json::Value& value);
  static Result<float, json::JsonError> read(json::Reader& reader);
  static void write(json::Writer& writer, const float& value);
  static json::Value to_value(const float& value);
};

// The confidence's text ("0.6", "1.0", "1.5e+13"; 0.0 when not finite).
[[nodiscard]] std::string confidence_text(float value);

void serialize_claim(const Claim& claim, std::string& out);
[[nodiscard]] Result<Claim, json::JsonError> deserialize_claim(std::string_view text);
[[nodiscard]] Result<std::vector<EvidenceRef>, json::JsonError> deserialize_evidence_ref_list(std::string_view text);

[[nodiscard]] std::string serialize_observation(const AgentObservation& observation);
// One record with only whitespace around it.
[[nodiscard]] Result<AgentObservation, json::JsonError> parse_observation(std::string_view text);

}  // namespace qz::project_context

template <>
struct qz::json::RecordTraits<qz::project_context::EvidenceRef> {
  using R = project_context::EvidenceRef;
  static constexpr std::string_view name = "EvidenceRef";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("sourceType", &R::source_type), field("sourceUri", &R::source_uri),
      field("path", &R::path), field("lineStart", &R::line_start), field("lineEnd", &R::line_end),
      field("symbol", &R::symbol), field("revision", &R::revision), field("capturedAt", &R::captured_at),
      field("contentHash", &R::content_hash), field("excerptHash", &R::excerpt_hash));
};

template <>
struct qz::json::RecordTraits<qz::project_context::ClaimScope> {
  using R = project_context::ClaimScope;
  static constexpr std::string_view name = "Scope";
  static constexpr auto fields = std::make_tuple(
      field("projectKey", &R::project_key), field("workspaceKey", &R::workspace_key), field("branch", &R::branch),
      field("headCommit", &R::head_commit), field("dirtyGeneration", &R::dirty_generation),
      field("paths", &R::paths), field("symbols", &R::symbols));
};

template <>
struct qz::json::RecordTraits<qz::project_context::Claim> {
  using R = project_context::Claim;
  static constexpr std::string_view name = "Claim";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("claimType", &R::claim_type), field("claimText", &R::claim_text),
      field("negativeKnowledge", &R::negative_knowledge), field("scope", &R::scope),
      field("authority", &R::authority),
      field_with<project_context::ConfidenceCodec>("confidence", &R::confidence), field("status", &R::status),
      field("evidenceRefs", &R::evidence_refs), field("verifiedAtCommit", &R::verified_at_commit),
      field("sourceFingerprint", &R::source_fingerprint), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at), field("invalidatedBy", &R::invalidated_by),
      field("verificationRecipeIds", &R::verification_recipe_ids));
};

template <>
struct qz::json::RecordTraits<qz::project_context::AgentObservation> {
  using R = project_context::AgentObservation;
  static constexpr std::string_view name = "AgentObservation";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("projectKey", &R::project_key), field("workspaceKey", &R::workspace_key),
      field("agentId", &R::agent_id), field("sessionId", &R::session_id), field("taskOutcome", &R::task_outcome),
      field("claim", &R::claim), field("branch", &R::branch), field("head", &R::head),
      field("recordedAt", &R::recorded_at), field("schemaVersion", &R::schema_version));
};
