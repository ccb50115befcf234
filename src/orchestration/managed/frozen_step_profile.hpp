#pragma once
// Everything a managed session's step is allowed, read afresh from the run's
// frozen plan for each decision and never cached: the workspace it may touch
// and how, the agent route, and for an agent turn the exact prompt. Blocking
// (the main database).

#include <optional>
#include <string>
#include <vector>

#include "agents/agent_id.hpp"
#include "agents/events/orchestration_session_owner.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration::managed {

struct FrozenStepProfile {
  std::string project_path;
  std::string isolation;  // "worktree" or "shared"
  std::string access;     // "write" or "read_only"
  std::optional<std::string> worktree_path;
  std::optional<std::string> model_id;
  std::optional<std::string> effort;
  // Normalised relative file paths; none: no explicit scope.
  std::optional<std::vector<std::string>> write_scope;
  std::optional<std::string> permission_profile;
  std::optional<std::string> prompt;  // agent turns only
  agents::OrchestrationSessionPurpose purpose = agents::OrchestrationSessionPurpose::kAgentTurn;
  std::optional<agents::AgentId> agent;
};

Result<FrozenStepProfile, std::string> resolve_frozen_step_profile(storage::Database& database,
                                                                   const agents::OrchestrationAgentSessionOwner& owner,
                                                                   agents::OrchestrationSessionPurpose purpose);

// The node's write scope by its access and isolation (see the profile).
Result<std::optional<std::vector<std::string>>, std::string> resolve_frozen_write_scope(const json::Value& workspace,
                                                                                        const std::string& access,
                                                                                        const std::string& isolation,
                                                                                        const std::string& node_id);

}  // namespace qz::orchestration::managed
