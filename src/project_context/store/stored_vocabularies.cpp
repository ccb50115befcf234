/*
 * Maps claim kinds, claim states and source types to their stored texts and back by scanning each
 * enum's name table; source types also convert to and from a rank taken from their position in the
 * enum.
 */
#include "project_context/store/stored_vocabularies.hpp"

namespace qz::project_context {

namespace {

template <class E>
std::string_view text_of(E value) {
  for (const auto& entry : json::EnumTraits<E>::names) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

template <class E>
E parse_or(std::string_view text, E fallback) {
  for (const auto& entry : json::EnumTraits<E>::names) {
    if (entry.name == text) return entry.value;
  }
  return fallback;
}

}  // namespace

std::string_view claim_type_text(ClaimType type) { return text_of(type); }
std::string_view claim_status_text(ClaimStatus status) { return text_of(status); }
std::string_view source_type_text(SourceType type) { return text_of(type); }

std::int64_t source_type_rank(SourceType type) { return static_cast<std::int64_t>(type) + 1; }

ClaimType parse_claim_type(std::string_view text) { return parse_or(text, ClaimType::kObservation); }
ClaimStatus parse_claim_status(std::string_view text) { return parse_or(text, ClaimStatus::kProvisional); }

SourceType source_type_from_rank(std::int64_t rank) {
  // The range test runs before the cast, so a bad column value never becomes an enum value outside
  // the list. Rank 6 gives 5, kLiveSource; 0 and 7 fall back.
  if (rank < 1 || rank > 6) return SourceType::kRecallHistory;
  return static_cast<SourceType>(rank - 1);
}

}  // namespace qz::project_context
