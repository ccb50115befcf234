/*
 * Renders a signalling outcome as log text, adding the quoted detail only for a failure.
 */
#include "agents/process/group_signal_outcome.hpp"

#include <array>

#include "core/text_debug.hpp"

namespace qz::agents {

std::string debug_form(const GroupSignalOutcome& outcome) {
  if (const auto* failed = std::get_if<group_signal_outcome::Failed>(&outcome)) {
    return "Failed(" + debug_quote(failed->detail) + ")";
  }
  // Must follow the variant's order, as index() picks the name; Failed, index 7, has already
  // returned.
  constexpr std::array<std::string_view, 7> kUnitNames = {
      "Sent", "AlreadyExited", "IdentityMismatch", "IdentityUnavailable", "GroupSignalRefused", "GracePeriodActive",
      "PermitExpired"};
  return std::string(kUnitNames.at(outcome.index()));
}

}  // namespace qz::agents
