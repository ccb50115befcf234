#pragma once
// Whether the cost a provider reported at the end of an agent turn is good
// enough to account for the turn. A reported cost must be a finite number
// not below zero; a missing one passes only when the agent kind does not
// claim to report cost and the run's frozen budget sets no cost limit. Every
// refusal about the cost is a usage-attestation failure (its text starts
// with "Provider usage attestation unavailable after dispatch:"), so the
// caller treats the turn's usage as unattested. Changes nothing. Blocking
// when the cost is missing (one run read).

#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_id.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

// Unprefixed failures: "{kind} adapter is not registered" and the run
// lookup's own text.
Result<void, std::string> check_provider_terminal_usage(storage::Database& database, std::string_view run_id,
                                                        agents::AgentId agent, std::optional<double> cost_usd);

}  // namespace qz::orchestration
