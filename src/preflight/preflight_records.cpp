/*
 * Finds a state by scanning its EnumTraits name table, so there is no second word list.
 */
#include "preflight/preflight_records.hpp"

namespace qz::preflight {

std::optional<CapabilityState> parse_capability_state(std::string_view text) {
  for (const auto& entry : json::EnumTraits<CapabilityState>::names) {
    if (entry.name == text) return entry.value;
  }
  return std::nullopt;
}

}  // namespace qz::preflight
