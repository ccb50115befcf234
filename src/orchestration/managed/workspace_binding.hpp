#pragma once
// Binding a live agent-turn session's checkout to its admitted step attempt:
// the session must be a published agent turn of exactly that attempt, with
// no teardown begun, before the store records its worktree path and branch.
// Blocking (the main database).

#include <string>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration::managed {

struct BindAdmittedStepWorkspaceInput {
  std::string session_id;
  agents::OrchestrationAgentSessionOwner owner;
};

Result<OrchestrationStepAttempt, std::string> bind_admitted_step_workspace(ManagedSessionRegistry& registry,
                                                                           storage::Database& database,
                                                                           const BindAdmittedStepWorkspaceInput& input);

}  // namespace qz::orchestration::managed

template <>
struct qz::json::RecordTraits<qz::orchestration::managed::BindAdmittedStepWorkspaceInput> {
  using R = orchestration::managed::BindAdmittedStepWorkspaceInput;
  static constexpr std::string_view name = "BindAdmittedStepWorkspaceInput";
  static constexpr auto fields = std::make_tuple(field("sessionId", &R::session_id), field("owner", &R::owner));
};
