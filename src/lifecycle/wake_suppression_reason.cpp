/*
 * Turns a suppression reason into its log name, using the enum value as index.
 */
#include "lifecycle/wake_suppression_reason.hpp"

#include <array>

namespace qz::lifecycle {

std::string_view debug_name(WakeSuppressionReason reason) {
  // Must keep the order of the enumerators; a value past the end makes at() throw.
  constexpr std::array<std::string_view, 3> kNames = {"SystemAsleep", "PostWakeGrace", "WallClockGap"};
  return kNames.at(static_cast<std::size_t>(reason));
}

}  // namespace qz::lifecycle
