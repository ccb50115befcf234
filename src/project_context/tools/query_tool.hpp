#pragma once
// The query tool: a bounded, cited packet for the session's current task
// phase, compiled by the engine from the agent's restatement, its predicted
// and changed paths and symbols. Every outcome is an answer: a stopped or
// switched-off engine, an empty task, an unresolved scope, a compilation
// that outruns its time, or a packet too long for the budget each come back
// as a status with a reason.
//
// Time: 150 ms overall (`time_limit`) from the scope's resolution on; inside
// it the compilation gets what is left of it after the scope was looked up. The
// compiling worker is never interrupted: a late outcome is dropped, and one
// that outran the overall limit records no telemetry either.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "project_context/engine/prompt_context_engine.hpp"
#include "project_context/tools/tool_capabilities.hpp"
#include "project_context/tools/tool_records.hpp"

namespace qz::project_context {

inline constexpr std::chrono::milliseconds kQueryTimeLimit{150};

// The tool answer's character budget: the setting clamped to 1000..8000,
// lowered to the agent's maxChars (at least 1).
[[nodiscard]] std::uint32_t query_budget_chars(std::uint32_t tool_context_budget_chars,
                                               std::optional<std::uint32_t> max_chars);

// The task text: the trimmed task and query, joined by a line feed when both
// are given; else "Paths: " and "Symbols: " lines of the explicit lists.
[[nodiscard]] std::string compose_query_text(const QueryInput& input, const std::vector<std::string>& paths,
                                             const std::vector<std::string>& symbols);

// Without an engine (or a stopped one) the answer is "unavailable".
[[nodiscard]] boost::asio::awaitable<QueryOutput> run_query_tool(
    std::shared_ptr<PromptContextEngine> engine, BridgeGrant grant, QueryInput input,
    std::chrono::milliseconds time_limit = kQueryTimeLimit);

}  // namespace qz::project_context
