#pragma once
// The log target of the duo coding code.

#include <string_view>

namespace qz::duo {

inline constexpr std::string_view kDuoLogTarget = "duo";

}  // namespace qz::duo
