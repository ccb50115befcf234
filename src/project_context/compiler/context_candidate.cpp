/*
 * Turns stored kind and state texts into enum values by their position in a table. The comparison
 * is exact, case included, and a text in neither table reads as observation or provisional.
 */
#include "project_context/compiler/context_candidate.hpp"

#include <array>

namespace qz::project_context {
namespace {

// The index found is cast straight to the enum, so this order must follow the enumerators' own.
constexpr std::array<std::string_view, 9> kKindTexts = {"architecture", "constraint",  "landmine",
                                                        "decision",     "verification", "environment",
                                                        "dependency",   "structure",    "observation"};
constexpr std::array<std::string_view, 4> kStateTexts = {"verified", "provisional", "conflicted", "invalidated"};

}  // namespace

ClaimKind claim_kind_of(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (kKindTexts[i] == text) return static_cast<ClaimKind>(i);
  }
  return ClaimKind::kObservation;
}

ClaimState claim_state_of(std::string_view text) {
  for (std::size_t i = 0; i < kStateTexts.size(); ++i) {
    if (kStateTexts[i] == text) return static_cast<ClaimState>(i);
  }
  return ClaimState::kProvisional;
}

}  // namespace qz::project_context
