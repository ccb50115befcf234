#pragma once
// The closed vocabularies a claim carries: its kind, its state and the kind
// of source behind it. Each value has one lower-case text, used in JSON
// records and in the store's text columns; a source type is stored as its
// authority rank (1, the weakest, to 6).
//
// JSON reading is strict (the exact text, or {"<text>": null}); reading a
// store column is lenient: an unknown text or rank takes a fixed fallback.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json/enum_codec.hpp"

namespace qz::project_context {

enum class ClaimType : std::uint8_t {
  kArchitecture,
  kConstraint,
  kLandmine,
  kDecision,
  kVerification,
  kEnvironment,
  kDependency,
  kStructure,
  kObservation,
};

enum class ClaimStatus : std::uint8_t { kVerified, kProvisional, kConflicted, kInvalidated };

// In authority order, weakest first.
enum class SourceType : std::uint8_t {
  kRecallHistory,
  kAgentObservation,
  kDocumentation,
  kRuntimeEvidence,
  kStaticTool,
  kLiveSource,
};

[[nodiscard]] std::string_view claim_type_text(ClaimType type);
[[nodiscard]] std::string_view claim_status_text(ClaimStatus status);
[[nodiscard]] std::string_view source_type_text(SourceType type);
[[nodiscard]] std::int64_t source_type_rank(SourceType type);

// Column readers: "observation", "provisional" and "recall_history" for
// anything they do not know.
[[nodiscard]] ClaimType parse_claim_type(std::string_view text);
[[nodiscard]] ClaimStatus parse_claim_status(std::string_view text);
[[nodiscard]] SourceType source_type_from_rank(std::int64_t rank);

}  // namespace qz::project_context

template <>
struct qz::json::EnumTraits<qz::project_context::ClaimType> {
  using E = project_context::ClaimType;
  static constexpr auto names = std::to_array<EnumName<E>>({
      {E::kArchitecture, "architecture"},
      {E::kConstraint, "constraint"},
      {E::kLandmine, "landmine"},
      {E::kDecision, "decision"},
      {E::kVerification, "verification"},
      {E::kEnvironment, "environment"},
      {E::kDependency, "dependency"},
      {E::kStructure, "structure"},
      {E::kObservation, "observation"},
  });
};

template <>
struct qz::json::EnumTraits<qz::project_context::ClaimStatus> {
  using E = project_context::ClaimStatus;
  static constexpr auto names = std::to_array<EnumName<E>>({
      {E::kVerified, "verified"},
      {E::kProvisional, "provisional"},
      {E::kConflicted, "conflicted"},
      {E::kInvalidated, "invalidated"},
  });
};

template <>
struct qz::json::EnumTraits<qz::project_context::SourceType> {
  using E = project_context::SourceType;
  static constexpr auto names = std::to_array<EnumName<E>>({
      {E::kRecallHistory, "recall_history"},
      {E::kAgentObservation, "agent_observation"},
      {E::kDocumentation, "documentation"},
      {E::kRuntimeEvidence, "runtime_evidence"},
      {E::kStaticTool, "static_tool"},
      {E::kLiveSource, "live_source"},
  });
};
