#pragma once
// Failure texts of the OpenCode orchestration run.

#include <string_view>

namespace qz::agents::acp {

inline constexpr std::string_view kOpenCodeHandoverNoDurableRow = "The OpenCode handover session has no durable row.";
// The lock holding the handover result is poisoned.
inline constexpr std::string_view kOpenCodeHandoverResultUnavailable = "OpenCode handover result is unavailable.";

}  // namespace qz::agents::acp
