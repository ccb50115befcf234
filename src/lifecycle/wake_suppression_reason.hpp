#pragma once
// Why a missed liveness answer of the interface is not escalated, logged by
// its debug name ("[lifecycle] missed pong suppressed (<name>) — not escalating").

#include <cstdint>
#include <string_view>

namespace qz::lifecycle {

enum class WakeSuppressionReason : std::uint8_t { kSystemAsleep, kPostWakeGrace, kWallClockGap };

std::string_view debug_name(WakeSuppressionReason reason);

}  // namespace qz::lifecycle
