/*
 * Names abstention reasons through a table indexed by enum value.
 */
#include "project_context/engine/prompt_context_engine.hpp"

#include <array>

namespace qz::project_context {

std::string_view packet_abstention_text(PacketAbstention reason) {
  // Must follow the enum's order: kDeadline is 5 and picks "deadline"; at() throws beyond 7.
  static constexpr std::array<std::string_view, 8> kTexts = {
      "no_relevant_evidence", "all_stale_or_conflicted", "no_coverage", "value_below_cost",
      "scope_unresolved",     "deadline",                "disabled",    "empty_task"};
  return kTexts.at(static_cast<std::size_t>(reason));
}

}  // namespace qz::project_context
