#pragma once
// What one packet compilation measured and found, carried by every outcome
// (compiled, abstained or unavailable) into the compile telemetry.

#include <cstdint>
#include <string>
#include <vector>

namespace qz::project_context {

struct CompileStats {
  std::vector<std::string> source_mix = {};  // distinct evidence source types, sorted
  std::uint64_t latency_ms = 0;
  std::uint64_t candidate_count = 0;
  std::uint64_t selected_count = 0;
  std::uint64_t injected_chars = 0;
  std::uint64_t estimated_tokens = 0;
  std::uint64_t citation_count = 0;
  std::int64_t index_generation = 0;
  std::int64_t live_state_generation = 0;
  std::uint64_t stale_excluded = 0;
  std::uint64_t conflict_excluded = 0;
  std::string risk = "low";
  std::string task_type = "mixed";
};

// Characters divided by four, rounded up.
[[nodiscard]] constexpr std::uint64_t estimate_tokens(std::uint64_t chars) { return chars / 4 + (chars % 4 != 0); }

}  // namespace qz::project_context
