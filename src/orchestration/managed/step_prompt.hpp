#pragma once
// The prompt a managed agent turn receives, composed from the run's frozen
// plan alone: the step's title, instructions and acceptance criteria, the
// run's objective, the outputs of the steps upstream of it (shown as
// untrusted evidence) and the workspace contract. Every piece is cut by
// characters, never bytes, and a cut piece ends with the truncation marker.
// Pure.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/records/run_with_steps.hpp"

namespace qz::orchestration::managed {

inline constexpr std::string_view kPromptTruncationMarker = "\n...[truncated by Quillarbor Orchestrator]";

// At most `max_chars` characters; a longer text keeps its first
// (max_chars - 42) characters and ends with the marker.
[[nodiscard]] std::string truncate_for_prompt(std::string_view text, std::size_t max_chars);

// "Frozen orchestration node has no id", "Frozen orchestration plan has no
// authored edge list", "Frozen orchestration edge {n} has no source" / "...
// target", "Frozen orchestration node {id} has no acceptance criteria", "...
// has no workspace policy", "... has no workspace access", "... has no
// workspace isolation".
Result<std::string, std::string> compose_managed_step_prompt(const OrchestrationRunWithSteps& run,
                                                             const json::Value& node, std::int64_t attempt);

}  // namespace qz::orchestration::managed
