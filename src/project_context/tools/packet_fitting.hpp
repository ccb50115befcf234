#pragma once
// Fitting a rendered context packet into an agent's own character budget:
// a packet within the budget is returned as it is; a longer one is cut line
// by line, least important section first, and rendered again with only the
// citations its remaining lines still mention. None when even the emptiest
// form is too long, or when a packet over the budget is not in the packet
// layout. Characters are Unicode scalar values.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "project_context/compiler/packet_rendering.hpp"

namespace qz::project_context {

struct FittedPacket {
  std::string text;
  std::vector<RenderedCitation> citations;
};

[[nodiscard]] std::optional<FittedPacket> fit_packet_to_budget(const FittedPacket& packet, std::size_t budget_chars);

}  // namespace qz::project_context
