#pragma once
// Status of a live session in the session registry. Diagnostics show it by
// its debug name.

#include <array>
#include <cstdint>
#include <string_view>

namespace qz::agents {

enum class LiveSessionStatus : std::uint8_t { kStarting, kConnected, kIdle, kHandoverSource, kClosed };

// `Starting`, `Connected`, `Idle`, `HandoverSource`, `Closed`.
inline std::string_view debug_name(LiveSessionStatus status) {
  constexpr std::array<std::string_view, 5> kNames = {"Starting", "Connected", "Idle", "HandoverSource", "Closed"};
  return kNames.at(static_cast<std::size_t>(status));
}

}  // namespace qz::agents
