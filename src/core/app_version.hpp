#pragma once
// The application's version text, as it introduces itself to agents,
// language servers and the cloud.

#include <string_view>

namespace qz {

inline constexpr std::string_view kApplicationVersion = "1.35.0";

}  // namespace qz
