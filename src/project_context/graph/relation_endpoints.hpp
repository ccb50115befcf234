#pragma once
// The two ends of a relation between project entities, in the order the
// relation's kind stores them: symmetric kinds keep one order for both
// directions, so a pair is found whichever end it was recorded from.

#include <cstdint>
#include <string>
#include <utility>

namespace qz::project_context {

// For kinds 15 and 19 the smaller text (byte-wise, a proper prefix first)
// comes first; every other kind keeps the given order.
[[nodiscard]] inline std::pair<std::string, std::string> order_relation_endpoints(std::uint8_t kind, std::string first,
                                                                                  std::string second) {
  const bool symmetric = kind == 15 || kind == 19;
  if (symmetric && second < first) return {std::move(second), std::move(first)};
  return {std::move(first), std::move(second)};
}

}  // namespace qz::project_context
