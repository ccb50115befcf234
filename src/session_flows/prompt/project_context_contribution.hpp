#pragma once
// The project-context packet of a prompt: compiled by the engine on the
// blocking pool within 150 ms of the dispatch, or given up. Abstentions and
// unavailability end as a skipped or failed contribution; every outcome
// after the scope step is recorded in the engine's telemetry.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "project_context/engine/prompt_context_engine.hpp"
#include "session_flows/prompt/context_contribution.hpp"

namespace qz::session_flows {

inline constexpr std::chrono::milliseconds kPacketDeadline{150};

struct ProjectContextContribution {
  ContextContribution contribution;
  std::vector<project_context::PacketPart> parts;  // empty unless compiled
};

// The packet's character budget: automaticContextBudgetChars within
// 2000..12000, and two thirds of it, rounded down.
struct PacketBudget {
  std::uint32_t budget_chars = 0;
  std::uint32_t selection_chars = 0;
};
[[nodiscard]] PacketBudget packet_budget(std::uint32_t automatic_context_budget_chars);

// A packet whose scope and coverage were found, waiting to be compiled:
// what the compile step is asked (its scope and identity are also what the
// telemetry is recorded with), and the query phase.
struct PendingPacketCompilation {
  std::shared_ptr<project_context::PromptContextEngine> engine;
  std::string phase;
  project_context::PacketCompileRequest request;
};

// The steps before the compilation, none of which waits: the contribution
// when they already settle it (no engine, an abstention), otherwise the
// compilation to start.
[[nodiscard]] std::variant<ProjectContextContribution, PendingPacketCompilation> prepare_project_context_contribution(
    std::shared_ptr<project_context::PromptContextEngine> engine, project_context::SessionContextIdentity identity,
    std::string_view prompt);

// The compilation on the blocking pool, bounded by the request's remaining
// time. A compilation still running at the deadline is left to finish on its
// own; its result is dropped.
boost::asio::awaitable<ProjectContextContribution> compile_project_context_contribution(
    PendingPacketCompilation pending);

// Both steps. Without an engine the contribution is skipped.
boost::asio::awaitable<ProjectContextContribution> build_project_context_contribution(
    std::shared_ptr<project_context::PromptContextEngine> engine, project_context::SessionContextIdentity identity,
    std::string prompt);

}  // namespace qz::session_flows
