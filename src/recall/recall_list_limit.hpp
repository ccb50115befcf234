#pragma once
// How many rows the recall panel's log listings answer.

#include <algorithm>
#include <cstdint>
#include <optional>

namespace qz::recall {

// 20 when absent, else clamped to 1..200.
[[nodiscard]] inline std::int64_t recall_list_limit(std::optional<std::int64_t> limit) {
  return limit ? std::clamp<std::int64_t>(*limit, 1, 200) : 20;
}

}  // namespace qz::recall
