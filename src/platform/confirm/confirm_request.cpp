/*
 * Gives the fixed words for outcomes and levels that the log and the JSON form of a request use.
 */
#include "platform/confirm/confirm_request.hpp"

namespace qz::confirm {

std::string_view outcome_name(ConfirmOutcome outcome) {
  switch (outcome) {
    case ConfirmOutcome::kConfirmed:
      return "confirmed";
    case ConfirmOutcome::kCancelled:
      return "cancelled";
    case ConfirmOutcome::kClosedUnexpectedly:
      return "closed unexpectedly";
    case ConfirmOutcome::kUnavailable:
      return "unavailable";
  }
  // Reached only by a value outside the enumeration, which then reads like a refusal.
  return "unavailable";
}

// These words are also wire values: from_record in confirm_wire.cpp compares with "info".
std::string_view level_name(ConfirmLevel level) { return level == ConfirmLevel::kInfo ? "info" : "warning"; }

}  // namespace qz::confirm
