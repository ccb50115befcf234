#pragma once
// Small rules the terminal proofs and the approval operations share. Pure.

#include <optional>
#include <string>

#include "core/json/value.hpp"

namespace qz::orchestration {

struct OrchestrationRun;

// A text counts only when something is left after trimming white space; the
// text kept is the untrimmed one, a blank one is dropped.
[[nodiscard]] std::optional<std::string> present_text(std::optional<std::string> text);

// Whether a step's merge needs an approval: a recorded requirement wins,
// else the frozen plan's /policy/requireMergeApproval when it is a JSON
// boolean, else none.
[[nodiscard]] std::optional<bool> resolve_require_merge_approval(std::optional<bool> recorded,
                                                                 const OrchestrationRun& run);

// Whether a usage object lacks its cost, its input tokens or its output
// tokens, each accepted under its camelCase or its snake_case key.
[[nodiscard]] bool usage_keys_incomplete(const json::Object& usage);

}  // namespace qz::orchestration
