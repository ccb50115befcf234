#pragma once
// Whether the cost a provider reported at the end of an agent turn is good
// enough to account for the turn. A present cost must be a usable number; a
// missing one passes only for an agent kind that does not claim to report
// cost, on a run without a cost limit. A refusal about the cost opens with
// the unattested-usage phrase, so the caller treats the turn's usage as
// unattested; an unregistered adapter and a failed run read do not. Blocking
// (reads the run when the cost is missing); changes nothing.

#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_id.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

Result<void, std::string> check_provider_terminal_usage(storage::Database& database, std::string_view run_id,
                                                        agents::AgentId agent, std::optional<double> cost_usd);

}  // namespace qz::orchestration
